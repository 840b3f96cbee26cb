// What a capture writes besides the pictures: the timeline's lines as a show
// fills them, and the sound's WAV file with its clock steps and failures.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "run/capture.h"
#include "run/show_hooks.h"
#include "run/wav_writer.h"
#include "tests/support/scoped_work_dir.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; binary mode keeps every byte as it is on disk, including zero
// bytes and both bytes of each sample.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorts the entry names so that comparisons do not depend on the order in which the directory
// happens to list them.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads `bytes` bytes at offset `at` as a little-endian number: byte i is shifted left by 8*i, so
// the bytes 0x30 0x00 0x00 0x00 give 48. The cast through uint8_t stops a negative char from
// filling the high bits with ones.
uint32_t le(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(uint8_t(b[at + size_t(i)])) << (8 * i);
    return v;
}

// Each add appends a leading comma and the quoted name, in call order, so the text can follow the
// fields already on the line. Floats print with nine significant digits, so 0.35f appears as
// 0.349999994. NaN and infinity become null because JSON has no such numbers, and a zero-length
// array prints as [].
TEST(TimelineRecord, FieldsFollowTheClockInTheOrderAddedAndJsonHasNoNaN) {
    TimelineRecord record;
    EXPECT_EQ(record.fields(), "") << "a show with nothing to log adds nothing";
    record.add("scroll", int64_t(-300));
    record.add("yaw", 0.35f);
    const float values[] = {0.0f, 0.25f, std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::infinity(), 1e-20f};
    record.add("spectrum", values, 5);
    record.add("empty", values, 0);
    EXPECT_EQ(record.fields(),
              ", \"scroll\": -300, \"yaw\": 0.349999994, \"spectrum\": [0, 0.25, null, null, 9.99999968e-21]"
              ", \"empty\": []");
}

TEST(CaptureSound, EachPassRoundsToTheNearestFrameFromTheStart) {
    const struct {
        uint64_t ms, frames;
    } cases[] = {
        {0, 0}, {1, 44},            // 44.1 rounds down
        {10, 441}, {1010, 44541},   // half a frame (1010 * 44.1 = 44541) rounds up
        {33, 1455}, {1000, 44100},  // 1455.3
        {2033, 89655},              // 61 passes at 30 a second
    };
    // The frame count comes from the total milliseconds since the start, not from summing each
    // pass's frames. For example, 33 ms is 1455.3 frames and becomes 1455, and the rounding error
    // never builds up over many passes.
    for (const auto& c : cases) EXPECT_EQ(CaptureRecorder::sound_frames_at(c.ms), c.frames) << c.ms << " ms";
    // 61 passes * 1000 / 30 = 2033.33 ms, which becomes 2033, the same offset as the last case in
    // the table.
    EXPECT_EQ(CaptureRecorder::pass_offset_ms(61, 30.0), 2033u);
}

TEST(WavWriter, HeaderAndSamplesLittleEndianAppearOnlyAtCommit) {
    ScopedWorkDir dir;
    WavWriter wav;
    ASSERT_TRUE(wav.open("sound.wav")) << wav.error();
    // Four interleaved samples make two stereo frames of 16 bits each.
    const int16_t block[] = {1, -1, 0x1234, -0x8000};
    wav.add(block, 2);
    // Adding one frame again writes only the first frame, 1 and -1.
    wav.add(block, 1);
    // Until commit the samples go somewhere other than the final name.
    EXPECT_FALSE(fs::exists("sound.wav")) << "nothing under the name before commit";
    ASSERT_TRUE(wav.commit()) << wav.error();
    EXPECT_EQ(wav.frames(), 3u);

    const std::string bytes = read_all("sound.wav");
    // 44 header bytes plus three frames of 4 bytes each.
    ASSERT_EQ(bytes.size(), 44u + 12u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    // The RIFF size counts everything after its first 8 bytes: 44 - 8 + 12 = 48.
    EXPECT_EQ(le(bytes, 4, 4), 36u + 12u);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le(bytes, 16, 4), 16u);
    EXPECT_EQ(le(bytes, 20, 2), 1u);  // PCM
    EXPECT_EQ(le(bytes, 22, 2), 2u);
    EXPECT_EQ(le(bytes, 24, 4), 44100u);
    // The byte rate is 44100 frames a second * 2 channels * 2 bytes, and the block align on the
    // next line is one frame's 4 bytes.
    EXPECT_EQ(le(bytes, 28, 4), 44100u * 4);
    EXPECT_EQ(le(bytes, 32, 2), 4u);
    EXPECT_EQ(le(bytes, 34, 2), 16u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(le(bytes, 40, 4), 12u);
    // The samples 1, -1, 0x1234 and -0x8000, then 1 and -1 again, each with its low byte first.
    EXPECT_EQ(bytes.substr(44), std::string("\x01\x00\xff\xff\x34\x12\x00\x80\x01\x00\xff\xff", 12));
    // Only the final file is left, so no temporary file remains after commit.
    EXPECT_EQ(names_in("."), std::vector<std::string>{"sound.wav"});
}

// Every way of failing names the path and leaves nothing under its name, nor
// a temporary file beside it.
TEST(WavWriter, FailuresLeaveNothing) {
    ScopedWorkDir dir;
    dir.write("plain-file", "x");
    {
        WavWriter wav;
        // Opening through a regular file fails at once, and the OS reason is appended to the path.
        EXPECT_FALSE(wav.open("plain-file/sound.wav"));
        EXPECT_EQ(wav.error(), "cannot write plain-file/sound.wav: Not a directory");
    }
    {  // something else takes the name while the sound is written
        WavWriter wav;
        ASSERT_TRUE(wav.open("taken.wav"));
        const int16_t block[] = {1, 2};
        wav.add(block, 1);
        // A directory placed at the final name after open makes commit fail, and the directory
        // itself is left as it was.
        fs::create_directories("taken.wav/inside");
        EXPECT_FALSE(wav.commit());
        // A prefix test: rfind(..., 0) == 0 only when the message starts with this text, so the OS
        // reason after it is not fixed.
        EXPECT_EQ(wav.error().rfind("cannot write taken.wav: ", 0), 0u) << wav.error();
        EXPECT_TRUE(fs::is_directory("taken.wav/inside"));
    }
    // Neither failure left a temporary file behind.
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"plain-file", "taken.wav"}));

    // A disk that fills up, as a file size limit makes it look.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The limit is set only in the forked child, so the test process can still write. SIGXFSZ is
    // ignored so that a write past the limit fails with an error instead of killing the child.
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
        WavWriter wav;
        if (!wav.open("full.wav")) _exit(2);
        std::vector<int16_t> second(44100 * 2, 7);
        // One second of stereo is 44100 * 4 = 176400 bytes, far past the 8192-byte limit.
        wav.add(second.data(), 44100);
        bool ok = wav.commit();
        // The child exits with 0 only when commit fails with exactly this message, and with 2 if
        // open already failed.
        _exit(!ok && wav.error() == "cannot write full.wav: File too large" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The failed child left nothing in the directory.
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"plain-file", "taken.wav"}));
}

}  // namespace
