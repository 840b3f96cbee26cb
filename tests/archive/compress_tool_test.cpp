// korvtool rar create with compression, as the demo's build runs it.
#include <sys/wait.h>

#include <filesystem>

#include "tests/archive/compress_corpus.h"
#include "tests/archive/rar_test_util.h"
#include "tests/support/scoped_work_dir.h"

namespace fs = std::filesystem;
namespace cc = compress_corpus;

namespace {

// Each test gets its own work directory, the tool's path in the build's binary directory, and err,
// which holds the stderr of the last run.
class CompressTool : public ::testing::Test {
protected:
    ScopedWorkDir dir;
    std::string tool = std::string(KORV_BIN_DIR) + "/korvtool";
    std::string err;

    void SetUp() override {
        if (!fs::exists(tool)) GTEST_SKIP() << "korvtool not built at " << tool;
    }
    // Runs the tool from inside the work directory with stdout discarded and stderr caught in a
    // file, which is read into err and deleted. args is pasted unquoted so the shell splits the
    // options. A run ended by a signal returns -1 instead of an exit code.
    int run(const std::string& args) {
        const std::string e = dir.path() + "/.stderr";
        const int raw = std::system(("cd '" + dir.path() + "' && '" + tool + "' " + args + " >/dev/null 2>'" + e + "'").c_str());
        const Bytes b = read_bytes(e);
        err.assign(b.begin(), b.end());
        fs::remove(e);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    void put(const std::string& name, const Bytes& data) { write_bytes(dir.path() + "/" + name, data); }
};

}  // namespace

TEST_F(CompressTool, BuildsTheDemoArchiveCompressedAndEncrypted) {
    const Bytes a = cc::text(40000, 1), b = cc::runs(30000, 2);
    put("a.png", a);
    put("b.png", b);
    ASSERT_EQ(run("rar create -m3 -p Rk4vN gorvex.yo a.png b.png"), 0) << err;
    // Compressed (smaller than both files together) and read as the demo reads it.
    EXPECT_LT(fs::file_size(dir.path() + "/gorvex.yo"), (a.size() + b.size()) / 2);
    const Extracted x = extract("gorvex.yo", "a.png", "Rk4vN");
    ASSERT_EQ(x.result, 1);
    EXPECT_TRUE(x.data == a);
    // The entry is asked for as B.PNG, so this line expects name lookup to ignore case.
    EXPECT_EQ(extract("gorvex.yo", "B.PNG", "Rk4vN").data, b);
    EXPECT_EQ(extract("gorvex.yo", "a.png", "wrong").result, 0);
}

TEST_F(CompressTool, EveryOptionRoundTrips) {
    const Bytes text = cc::text(30000, 3), sound = cc::wav(8000, 2, 16, 4);
    put("t.txt", text);
    put("s.wav", sound);
    put("empty", {});
    for (const char* options : {"-m1", "-m2", "-m4", "-m5 --solid", "--multimedia", "--multimedia=2 --solid -p pw",
                                "--store", "--solid -m3 --multimedia=4"}) {
        SCOPED_TRACE(options);
        fs::remove(dir.path() + "/x.rar");
        ASSERT_EQ(run(std::string("rar create x.rar t.txt s.wav empty ") + options), 0) << err;
        // The password is taken from the option string itself: only the combination containing "-p
        // pw" is encrypted.
        const char* pw = std::strstr(options, "-p pw") ? "pw" : nullptr;
        EXPECT_EQ(extract("x.rar", "t.txt", pw).data, text);
        EXPECT_EQ(extract("x.rar", "s.wav", pw).data, sound);
        EXPECT_EQ(extract("x.rar", "empty", pw).result, 1);
    }
}

// Every bad or conflicting option must give exit status 2, say something on stderr and leave no
// x.rar behind; --help on its own must give 0.
TEST_F(CompressTool, RefusesOptionsThatDoNotFit) {
    put("t.txt", cc::text(100, 1));
    for (const char* options : {"-m0", "-m6", "-m", "-m33", "--multimedia=0", "--multimedia=5", "--multimedia=",
                                "--multimedia=2x", "--store -m5", "--store --solid", "--store --multimedia"}) {
        EXPECT_EQ(run(std::string("rar create x.rar t.txt ") + options), 2) << options;
        EXPECT_FALSE(err.empty()) << options;
        EXPECT_FALSE(fs::exists(dir.path() + "/x.rar")) << options;
    }
    EXPECT_EQ(run("rar create --help"), 0);
}
