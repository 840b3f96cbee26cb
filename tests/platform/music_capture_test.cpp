#include "platform/music.h"

#include "platform/spectrum.h"

#include "music_temp_dir.h"
#include "music_tone_module.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using music_test::TempDir;

uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(b[at + size_t(i)]) << (8 * i);
    return v;
}

int16_t sample(const std::vector<uint8_t>& wav, size_t index) { return int16_t(le(wav, 44 + 2 * index, 2)); }

void expect_wav_of(const std::vector<uint8_t>& wav, uint64_t frames) {
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le(wav, 4, 4), 36 + frames * 4);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le(wav, 20, 2), 1u);      // PCM
    EXPECT_EQ(le(wav, 22, 2), 2u);      // stereo
    EXPECT_EQ(le(wav, 24, 4), 44100u);  // rate
    EXPECT_EQ(le(wav, 28, 4), 44100u * 4);
    EXPECT_EQ(le(wav, 32, 2), 4u);
    EXPECT_EQ(le(wav, 34, 2), 16u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le(wav, 40, 4), frames * 4);
    EXPECT_EQ(wav.size(), 44 + frames * 4);
}

// What the show does in a capture: init, load, play, then one advance and
// one spectrum per frame at 30 frames per second.
std::vector<uint8_t> capture(const TempDir& dir, const std::string& module, int frames, float last_spectrum[256]) {
    std::string wav = dir.file("sound.wav");
    EXPECT_TRUE(music_capture_begin(wav.c_str()));
    EXPECT_TRUE(music_init(nullptr));
    MusicHandle handle = music_load(module.c_str());
    music_play(handle);
    for (int f = 0; f <= frames; ++f) {
        music_capture_advance(uint64_t(f) * 1000 / 30);
        music_get_fft512(handle, last_spectrum);
    }
    music_free();
    EXPECT_TRUE(music_capture_end());
    EXPECT_FALSE(std::filesystem::exists(wav + ".part"));
    return music_test::read_file(wav);
}

TEST(MusicCapture, WavHoldsExactlyTheCapturedTimeAndTheSpectrumIsItsLast512Samples) {
    TempDir dir;
    music_test::write_file(dir.file("tone.xm"), music_test::tone_module());
    float spectrum[256] = {};
    std::vector<uint8_t> wav = capture(dir, dir.file("tone.xm"), 61, spectrum);
    // 61 frames at 30 fps end at 2033 ms: round(2033 * 44.1) = 89655 frames.
    expect_wav_of(wav, 89655);

    uint64_t frames = (wav.size() - 44) / 4;
    ASSERT_GE(frames, 512u);
    float mono[512];
    for (size_t i = 0; i < 512; ++i) {
        size_t frame = size_t(frames) - 512 + i;
        mono[i] = (float(sample(wav, 2 * frame)) + float(sample(wav, 2 * frame + 1))) * (0.5f / 32768.0f);
    }
    float expected[256];
    spectrum_fft512(mono, expected);
    for (int k = 0; k < 256; ++k) EXPECT_FLOAT_EQ(spectrum[k], expected[k]) << "bin " << k;
    EXPECT_GT(spectrum[music_test::kToneBin], 0.05f);
}

TEST(MusicCapture, SameCaptureGivesTheSameBytes) {
    TempDir dir;
    music_test::write_file(dir.file("tone.xm"), music_test::tone_module());
    float spectrum[256];
    std::vector<uint8_t> first = capture(dir, dir.file("tone.xm"), 20, spectrum);
    std::vector<uint8_t> second = capture(dir, dir.file("tone.xm"), 20, spectrum);
    EXPECT_EQ(first, second) << "rendering must not be dithered with random noise";
}

TEST(MusicCapture, MissingModuleGivesSilenceOfTheRightLength) {
    TempDir dir;
    float spectrum[256];
    std::fill(spectrum, spectrum + 256, 7.0f);
    std::vector<uint8_t> wav = capture(dir, dir.file("missing.xm"), 30, spectrum);
    expect_wav_of(wav, 44100);  // 30 frames at 30 fps: one second
    for (size_t i = 44; i < wav.size(); ++i) ASSERT_EQ(wav[i], 0) << "byte " << i;
    EXPECT_EQ(spectrum[0], 7.0f) << "no module, no spectrum";
}

TEST(MusicCapture, ClockSteps) {
    struct Case {
        const char* what;
        std::vector<uint64_t> steps;
        uint64_t frames;
    };
    const Case cases[] = {
        {"nothing advanced", {}, 0},
        {"the same time twice renders once", {500, 500}, 22050},
        {"a clock going back renders nothing", {1000, 400}, 44100},
        {"each step rounds from the start, so odd steps do not drift", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 441},
        {"half a frame rounds up", {10, 1010}, 44541},  // 1010 * 44.1 = 44541
        {"a millisecond", {1}, 44},                     // 44.1 rounds down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string wav = dir.file("sound.wav");
        ASSERT_TRUE(music_capture_begin(wav.c_str()));
        for (uint64_t ms : c.steps) music_capture_advance(ms);
        ASSERT_TRUE(music_capture_end());
        expect_wav_of(music_test::read_file(wav), c.frames);
    }
}

TEST(MusicCapture, MisuseIsRefused) {
    TempDir dir;
    EXPECT_FALSE(music_capture_begin(dir.file("no/such/dir/sound.wav").c_str()));
    EXPECT_FALSE(music_capture_end()) << "nothing was begun";
    music_capture_advance(1000);  // harmless outside a capture

    std::string wav = dir.file("sound.wav");
    ASSERT_TRUE(music_capture_begin(wav.c_str()));
    EXPECT_FALSE(music_capture_begin(dir.file("other.wav").c_str())) << "one capture at a time";
    EXPECT_FALSE(std::filesystem::exists(wav)) << "nothing under the final name before the end";
    EXPECT_TRUE(music_capture_end());
    EXPECT_TRUE(std::filesystem::exists(wav));
    EXPECT_FALSE(std::filesystem::exists(dir.file("other.wav")));
}

}  // namespace
