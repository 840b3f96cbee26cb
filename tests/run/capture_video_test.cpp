// Captures to one video file, run as a user would: the .mkv against the PNG
// capture and WAV of the same arguments, the .mp4's streams, the timing of
// picture against sound, and the failures that leave no file behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "run/capture_progress.h"
#include "run/video_writer.h"
#include "tests/support/program_runner.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/support/video_file.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include "render/stb.h"

namespace fs = std::filesystem;

namespace {

// Decodes the PNG into three channels per pixel whatever the file stores. A file that is missing
// or cannot be decoded gives an empty vector.
std::vector<uint8_t> png_pixels(const std::string& path) {
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 3);
    std::vector<uint8_t> rgb;
    if (data) rgb.assign(data, data + size_t(w) * h * 3);
    stbi_image_free(data);
    return rgb;
}

// Skips the 44-byte header, as in the WAV layout checked elsewhere in these tests. Input shorter
// than the header gives no samples, and an odd trailing byte is dropped by the division.
std::vector<int16_t> wav_samples(const std::string& wav) {
    std::vector<int16_t> samples;
    if (wav.size() < 44) return samples;
    samples.resize((wav.size() - 44) / 2);
    std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);  // little-endian, as this machine
    return samples;
}

// Files in the working directory whose names start with `stem`.
std::vector<std::string> files_named(const std::string& stem) {
    // rfind(stem, 0) == 0 is a prefix test, so "show" also matches "show.mkv".
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
        if (entry.path().filename().string().rfind(stem, 0) == 0) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test runs in a fresh working directory holding the test show, and is skipped when the
// program binary has not been built.
class VideoCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kProgramPath)) GTEST_SKIP() << "korvandelit is not built at " << kProgramPath;
        write_test_show(work);
    }
    ScopedWorkDir work;
};

// Both runs use the same arguments, so the PNG capture is the reference for the .mkv. The output
// reports 13 frames: the loading picture plus 12 passes.
TEST_F(VideoCapture, MkvHoldsThePngCapturesPixelsAndTheWavsSamplesInStep) {
    const std::string args = " -C show --frames 12 --press 4:down --clock-ms 700";
    ProgramOutcome png = run_korvandelit("--capture pictures" + args);
    ASSERT_EQ(png.code, 0) << png.err;
    ProgramOutcome mkv = run_korvandelit("--capture show.mkv" + args);
    ASSERT_EQ(mkv.code, 0) << mkv.err;
    EXPECT_EQ(mkv.out, "korvandelit: wrote 13 frames to show.mkv\n");
    EXPECT_EQ(mkv.err, "");
    // The timeline sits beside the video under its name plus .timeline.jsonl, and no other file
    // starting with "show" is left.
    EXPECT_EQ(files_named("show"), (std::vector<std::string>{"show", "show.mkv", "show.mkv.timeline.jsonl"}));
    EXPECT_EQ(slurp_file("show.mkv.timeline.jsonl"), slurp_file("pictures/timeline.jsonl"));

    VideoFileContents video = read_video_file("show.mkv", true);
    ASSERT_EQ(video.error, "");
    EXPECT_EQ(video.video_codec, "h264");
    EXPECT_EQ(video.audio_codec, "flac");
    EXPECT_EQ(video.width, 800);
    EXPECT_EQ(video.height, 600);
    EXPECT_DOUBLE_EQ(video.frame_rate, 60.0);
    EXPECT_EQ(video.sample_rate, 44100);
    EXPECT_EQ(video.channels, 2);

    // Each decoded picture must equal the matching PNG pixel for pixel, which holds only if the
    // video's compression is lossless.
    ASSERT_EQ(video.pictures.size(), 13u);
    for (size_t i = 0; i < video.pictures.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "pictures/frame-%06zu.png", i);
        std::vector<uint8_t> expected = png_pixels(name);
        ASSERT_EQ(expected.size(), 800u * 600u * 3u) << name;
        EXPECT_TRUE(video.pictures[i] == expected) << "frame " << i << " differs from " << name;
    }
    EXPECT_NE(video.pictures[0], video.pictures[12]) << "the show moved, so the comparison means something";

    std::vector<int16_t> wav = wav_samples(slurp_file("pictures/audio.wav"));
    // 12 passes at 60 a second last 0.2 s, which is 8820 frames at 44100 a second, times two
    // channels.
    ASSERT_EQ(wav.size(), 2u * 8820u) << "12 passes at 60 a second: 0.2 s";
    EXPECT_TRUE(video.samples == wav) << "the FLAC sound is the WAV's, sample for sample";

    // Frame k at k/60 s (to the container's millisecond); the sound begins
    // with frame 1, pass 0's picture, and ends with the last frame.
    ASSERT_EQ(video.frame_times.size(), 13u);
    // The 0.0006 s tolerance allows for the container storing times to the millisecond.
    for (size_t k = 0; k < video.frame_times.size(); ++k) EXPECT_NEAR(video.frame_times[k], k / 60.0, 0.0006) << k;
    EXPECT_DOUBLE_EQ(video.audio_start, video.frame_times[1]);
    // The sound starts at 1/60 s and lasts 8820 / 44100 = 0.2 s, so it ends at 13/60 s, when the
    // last frame ends.
    EXPECT_NEAR(video.audio_start + 8820 / 44100.0, 13 / 60.0, 0.0006);
}

// With the same arguments, two runs must write the same bytes. The size check keeps two empty
// files from passing.
TEST_F(VideoCapture, TwoMkvCapturesAreByteIdentical) {
    const std::string args = " -C show --frames 6 --press 2:up";
    ASSERT_EQ(run_korvandelit("--capture first.mkv" + args).code, 0);
    ASSERT_EQ(run_korvandelit("--capture second.mkv" + args).code, 0);
    std::string first = slurp_file("first.mkv");
    // An empty or truncated file would fail here, before the comparison could pass by accident.
    EXPECT_GT(first.size(), 10000u);
    EXPECT_TRUE(first == slurp_file("second.mkv"));
}

TEST_F(VideoCapture, Mp4HasH264AndAacOfTheCapturesLength) {
    // 29 passes plus the loading picture give 30 frames, which is one second at 30 a second.
    ProgramOutcome mp4 = run_korvandelit("--capture out/share.mp4 -C show --frames 29 --fps 30");
    ASSERT_EQ(mp4.code, 0) << mp4.err;
    EXPECT_TRUE(fs::exists("out/share.mp4.timeline.jsonl"));
    VideoFileContents video = read_video_file("out/share.mp4", false);
    ASSERT_EQ(video.error, "");
    EXPECT_EQ(video.video_codec, "h264");
    EXPECT_EQ(video.pixel_format, "yuv420p");
    EXPECT_EQ(video.audio_codec, "aac");
    EXPECT_EQ(video.width, 800);
    EXPECT_EQ(video.height, 600);
    EXPECT_DOUBLE_EQ(video.frame_rate, 30.0);
    EXPECT_EQ(video.sample_rate, 44100);
    EXPECT_EQ(video.channels, 2);
    EXPECT_EQ(video.frame_times.size(), 30u);
    EXPECT_NEAR(video.duration, 1.0, 0.03) << "30 frames at 30 a second";
    // AAC decodes 1024 priming samples before the first one given; the
    // first given sample is heard with frame 1, as in the .mkv.
    const double priming = 1024 / 44100.0;
    EXPECT_NEAR(video.audio_start + priming, 1 / 30.0, 0.001);
    // 29 passes * (44100 / 30 = 1470) = 42630 sample frames follow the 1024 priming frames.
    EXPECT_GE(video.sample_frames, 1024u + 42630u) << "29 passes at 30 a second, after the priming";
    EXPECT_LT(video.sample_frames, 1024u + 42630u + 1024u) << "at most one frame of padding";
}

// Write failures exit with 1, while an unknown extension is a command-line mistake and exits with
// 2 and a help hint. Paths in the messages are absolute.
TEST_F(VideoCapture, FailuresNameThePathExitWithOneAndLeaveNoFile) {
    work.write("plain-file", "x");
    fs::create_directory("already-a-dir.mkv");
    const std::string here = work.path() + "/";
    struct Case {
        std::string path, message;
        int code;
    } cases[] = {
        {"plain-file/show.mkv", "cannot write " + here + "plain-file/show.mkv: Not a directory\n", 1},
        // A mistake on the command line, answered as every other one.
        {"show.avi", "korvandelit: cannot capture to show.avi: unknown extension .avi (use .mkv, .mp4, or a "
                     "directory for PNG frames)\nTry 'korvandelit --help' for the options.\n", 2},
        {"already-a-dir.mkv", "cannot write " + here + "already-a-dir.mkv: it is a directory\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ProgramOutcome outcome = run_korvandelit("-C show --frames 2 --capture " + c.path);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.message);
        // This checks is_regular_file rather than exists because already-a-dir.mkv stays as a
        // directory.
        EXPECT_FALSE(fs::is_regular_file(c.path));
        // Neither the temporary .part file nor the timeline may be left for any case.
        EXPECT_FALSE(fs::exists(c.path + ".part"));
        EXPECT_FALSE(fs::exists(c.path + ".timeline.jsonl"));
    }
}

// A disk that fills up mid-capture, made by a file size limit whose signal
// is ignored, so that writes fail as on a full disk. (The lossless file is
// the one that outgrows the limit before the timeline does.)
TEST_F(VideoCapture, AFullDiskIsNamedAndLeavesNoFile) {
    // The third argument is a shell prefix for the run. trap '' XFSZ ignores the signal, so writes
    // past the ulimit fail with an error instead of ending the process.
    ProgramOutcome outcome = run_korvandelit("-C show --frames 30 --capture full.mkv", "", "trap '' XFSZ; ulimit -f 400;");
    EXPECT_EQ(outcome.code, 1);
    // The message starts with the absolute path, and the OS reason follows it.
    EXPECT_EQ(outcome.err.rfind("cannot write " + work.path() + "/full.mkv: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find("File too large"), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists("full.mkv"));
    EXPECT_FALSE(fs::exists("full.mkv.part"));
    EXPECT_FALSE(fs::exists("full.mkv.timeline.jsonl"));
}

// Each video kind is tried twice: first with an unknown video encoder, whose message is checked
// exactly, then with the default video encoder and an unknown audio encoder. The directory must
// stay empty after both.
TEST(VideoWriter, AMissingEncoderIsNamedAndNothingIsLeft) {
    ScopedWorkDir work;
    for (VideoKind kind : {VideoKind::Lossless, VideoKind::Sharing}) {
        VideoSettings settings;
        settings.kind = kind;
        settings.path = "out.video";
        settings.video_codec = "no-such-video-encoder";
        try {
            VideoWriter writer(settings);
            ADD_FAILURE() << "opened without an encoder";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.text,
                      "cannot write out.video: the video encoder no-such-video-encoder is not in this build of libavcodec");
        }
        // Clearing the name leaves the video encoder to the settings' default, so only the audio
        // encoder is at fault.
        settings.video_codec.clear();
        settings.audio_codec = "no-such-audio-encoder";
        EXPECT_THROW(VideoWriter writer(settings), Failure);
        EXPECT_TRUE(fs::is_empty(".")) << "no file, not even a temporary one";
    }
}

// A writer dropped before finish() (a failure elsewhere in the run) leaves
// neither the final name nor its temporary file.
TEST(VideoWriter, AnUnfinishedFileIsRemoved) {
    ScopedWorkDir work;
    {
        VideoSettings settings;
        settings.path = "cut.mkv";
        settings.width = 16;
        settings.height = 16;
        // A 16x16 frame keeps the encoder's work small; only the file's life matters here.
        VideoWriter writer(settings);
        std::vector<uint8_t> picture(16 * 16 * 3, 90);
        writer.add_frame(picture.data());
        EXPECT_FALSE(fs::exists("cut.mkv")) << "nothing under the final name before finish()";
        EXPECT_FALSE(fs::is_empty(".")) << "the encoder writes a temporary file beside it";
    }
    // Leaving the scope destroys the writer without finish(), which removes the temporary file.
    EXPECT_TRUE(fs::is_empty("."));
}

// The rate is done / elapsed and the time left is (total - done) / rate. For example, 120/2.0 s =
// 60.0 frames a second, and (601 - 120) / 60 = 8.0 s, shown as 0:08. Likewise, (3601 - 30) / 30 =
// 119.03 s is shown as 1:59. With nothing done yet, only the count appears.
TEST(CaptureProgress, TheLineTellsFramesRateAndTimeLeft) {
    struct Case {
        uint64_t done, total;
        double elapsed;
        const char* line;
    } cases[] = {
        {0, 601, 0.0, "capture: 0/601 frames"},
        {120, 601, 2.0, "capture: 120/601 frames, 60.0 frames/s, 0:08 left"},
        {30, 3601, 1.0, "capture: 30/3601 frames, 30.0 frames/s, 1:59 left"},
        {601, 601, 10.0, "capture: 601/601 frames, 60.1 frames/s, 0:00 left"},
    };
    for (const Case& c : cases) EXPECT_EQ(capture_progress_line(c.done, c.total, c.elapsed), c.line);
}

// A temporary file is not a terminal, so neither update nor finish writes anything, and the
// position stays at 0.
TEST(CaptureProgress, NothingIsWrittenWhenTheStreamIsNotATerminal) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    CaptureProgress progress(file, 10);
    for (uint64_t i = 1; i <= 10; ++i) progress.update(i, double(i));
    progress.finish();
    EXPECT_EQ(std::ftell(file), 0L);
    std::fclose(file);
}

}  // namespace
