// korvtool view, headless: its capture is the program's (same files, the same
// bytes on every run), it frames and turns the camera, and it reports what
// it cannot show.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/korvtool_run.h"

namespace fs = std::filesystem;

namespace {

class ViewCommand : public testing::Test {
protected:
    void SetUp() override {
        if (!tool.available()) GTEST_SKIP() << "korvtool is not built";
        ASSERT_EQ(tool.run("content content"), 0) << tool.err;
    }
    KorvtoolRun tool;
};

TEST_F(ViewCommand, CaptureIsByteIdenticalAcrossRunsAndTheTurntableTurns) {
    // The capture directory is taken from where the command was given, not from -C.
    const std::string args = "view sample.scene.xml -C content --turntable 0.25 --frames 4 --fps 30 --press 2:up";
    ASSERT_EQ(tool.run(args + " --capture first"), 0) << tool.err;
    EXPECT_NE(tool.out.find("wrote 4 frames to first"), std::string::npos) << tool.out;
    ASSERT_EQ(tool.run(args + " --capture second"), 0) << tool.err;

    const char* const files[] = {"frame-000000.png", "frame-000001.png", "frame-000002.png",
                                 "frame-000003.png", "audio.wav",        "timeline.jsonl"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string a = KorvtoolRun::slurp(tool.dir / "first" / name);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == KorvtoolRun::slurp(tool.dir / "second" / name)) << "the runs differ";
    }
    EXPECT_FALSE(fs::exists(tool.dir / "first" / "frame-000004.png"));
    // The timeline logs the camera: Up, pressed before pass 2, turns it after
    // that pass is drawn.
    std::istringstream timeline(KorvtoolRun::slurp(tool.dir / "first" / "timeline.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(timeline, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("{\"frame\": 0, \"time_ms\": 0, \"yaw\": 0.5, \"pitch\": 0.349999994, \"distance\": ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[2].find("\"pitch\": 0.349999994,"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].find("\"pitch\": 0.349999994,"), std::string::npos) << lines[3];
    // About an eighth of a turn per frame at 30 frames per second: every frame
    // shows the scene from elsewhere.
    const fs::path first = tool.dir / "first";
    for (int i = 1; i < 4; ++i) {
        const std::string name = "frame-00000" + std::to_string(i) + ".png";
        EXPECT_FALSE(KorvtoolRun::slurp(first / "frame-000000.png") == KorvtoolRun::slurp(first / name)) << name;
    }
}

TEST_F(ViewCommand, ArrowKeysMoveTheCameraAndTheSceneIsNotJustBackground) {
    // A key pressed before pass 1 is handled after that pass is drawn: pass 2 shows it.
    ASSERT_EQ(tool.run("view sample.scene.xml -C content --frames 3 --capture still"), 0) << tool.err;
    ASSERT_EQ(tool.run("view sample.scene.xml -C content --frames 3 --press 1:down --capture moved"), 0) << tool.err;
    const fs::path still = tool.dir / "still", moved = tool.dir / "moved";
    EXPECT_TRUE(KorvtoolRun::slurp(still / "frame-000000.png") == KorvtoolRun::slurp(still / "frame-000001.png"))
        << "without a turntable or keys the picture stands still";
    EXPECT_TRUE(KorvtoolRun::slurp(still / "frame-000001.png") == KorvtoolRun::slurp(moved / "frame-000001.png"));
    EXPECT_FALSE(KorvtoolRun::slurp(still / "frame-000002.png") == KorvtoolRun::slurp(moved / "frame-000002.png"));
}

TEST_F(ViewCommand, UsageAndErrors) {
    ASSERT_EQ(tool.run("view --help"), 0);
    EXPECT_NE(tool.out.find("usage: korvtool view SCENE"), std::string::npos);

    struct Case {
        const char* what;
        const char* args;
        int code;
        const char* says;
    } cases[] = {
        {"no scene", "view --capture out", 2, "no scene named"},
        {"two scenes", "view a.xml b.xml", 2, "one scene at a time"},
        {"a turntable of no time", "view a.xml --turntable 0 --capture out", 2, "--turntable"},
        {"an option of the program's, misused", "view a.xml --frames 0 --capture out", 2, "--frames"},
        {"a capture-only option without a capture", "view a.xml --frames 3", 2, "only works with --capture"},
        {"the program's window option, which the viewer has no use for", "view a.xml --windowed", 2,
         "unknown argument '--windowed'"},
        {"a missing scene", "view missing.xml -C content --capture out", 1, "Failed to load missing.xml"},
        {"a missing directory", "view a.xml -C nowhere --capture out", 1, "nowhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tool.run(c.args), c.code);
        EXPECT_NE(tool.err.find(c.says), std::string::npos) << tool.err;
    }
    // A scene that names a mesh that is not there: the mesh's own text comes through.
    {
        std::FILE* f = std::fopen((tool.dir / "content" / "data" / "broken.xml").c_str(), "wb");
        std::fputs("<scene><object mesh='gone.mesh'/></scene>", f);
        std::fclose(f);
    }
    EXPECT_EQ(tool.run("view broken.xml -C content --capture out"), 1);
    EXPECT_NE(tool.err.find("Failed to load gone.mesh"), std::string::npos) << tool.err;
}

// A scene that fails to load is no capture: the earlier one stays as it was
// and a new PATH does not appear, nor anything hidden beside it.
TEST_F(ViewCommand, ASceneThatFailsToLoadChangesNothing) {
    ASSERT_EQ(tool.run("view sample.scene.xml -C content --frames 2 --capture kept"), 0) << tool.err;
    auto everything = [&] {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(tool.dir))
            if (entry.path().filename() != "stdout.txt" && entry.path().filename() != "stderr.txt")
                files.push_back(entry.path().string() + "=" +
                                (entry.is_regular_file() ? KorvtoolRun::slurp(entry.path()) : "(directory)"));
        std::sort(files.begin(), files.end());
        return files;
    };
    const std::vector<std::string> before = everything();
    for (const char* path : {"kept", "fresh"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(tool.run(std::string("view missing.xml -C content --frames 2 --capture ") + path), 1);
        EXPECT_NE(tool.err.find("Failed to load missing.xml"), std::string::npos) << tool.err;
        EXPECT_TRUE(everything() == before);
    }
}

}  // namespace
