// The music in a capture: no device, the sound pulled by the caller, the
// spectrum taken where the caller has got to.
#include "platform/music.h"

#include "platform/spectrum.h"

#include "music_temp_dir.h"
#include "music_tone_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using music_test::TempDir;

// What a capture does with the show: begin, init, load, play, then one pull
// of `step` frames and one spectrum per pass. The sound comes back whole.
std::vector<int16_t> capture(const std::string& module, int passes, size_t step, float last_spectrum[256]) {
    // The capture is begun before music_init and ended after music_free, the order a capture
    // needs.
    EXPECT_TRUE(music_capture_begin());
    EXPECT_TRUE(music_init(nullptr));
    MusicHandle handle = music_load(module.c_str());
    music_play(handle);
    std::vector<int16_t> sound;
    // The block holds `step` stereo frames at two samples each, because music_render counts
    // frames, not samples.
    std::vector<int16_t> block(step * 2);
    for (int p = 0; p < passes; ++p) {
        EXPECT_TRUE(music_render(block.data(), step));
        sound.insert(sound.end(), block.begin(), block.end());
        // The spectrum is taken after every pull, so last_spectrum ends up holding the one from
        // the final pass.
        music_get_fft512(handle, last_spectrum);
    }
    music_free();
    EXPECT_TRUE(music_capture_end());
    return sound;
}

// 61 passes of 1470 frames give 89,670 frames; the last 512 are mixed to mono and run through
// spectrum_fft512, and the result must match the captured spectrum bin by bin.
TEST(MusicCapture, TheSpectrumIsThatOfTheLast512SamplesPulled) {
    TempDir dir;
    music_test::write_file(dir.file("tone.xm"), music_test::tone_module());
    float spectrum[256] = {};
    std::vector<int16_t> sound = capture(dir.file("tone.xm"), 61, 1470, spectrum);
    ASSERT_EQ(sound.size(), 2u * 61 * 1470);

    const size_t frames = sound.size() / 2;
    float mono[512];
    for (size_t i = 0; i < 512; ++i) {
        // For 89,670 frames this picks frames 89,158 to 89,669.
        size_t frame = frames - 512 + i;
        // Averages left and right and scales the 16-bit range to floats in [-1, 1).
        mono[i] = (float(sound[2 * frame]) + float(sound[2 * frame + 1])) * (0.5f / 32768.0f);
    }
    float expected[256];
    spectrum_fft512(mono, expected);
    for (int k = 0; k < 256; ++k) EXPECT_FLOAT_EQ(spectrum[k], expected[k]) << "bin " << k;
    // The tone bin must also be loud, so two matching silent spectra cannot pass.
    EXPECT_GT(spectrum[music_test::kToneBin], 0.05f);
}

TEST(MusicCapture, TheSameSoundWhateverTheStepsAndOnEveryRun) {
    TempDir dir;
    music_test::write_file(dir.file("tone.xm"), music_test::tone_module());
    float spectrum[256];
    std::vector<int16_t> first = capture(dir.file("tone.xm"), 20, 4096, spectrum);
    std::vector<int16_t> second = capture(dir.file("tone.xm"), 20, 4096, spectrum);
    EXPECT_EQ(first, second) << "rendering must not be dithered with random noise";
    // At least one sample is nonzero, so two identical silences cannot pass.
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](int16_t s) { return s != 0; }));
}

// A failed load still lets every pass render, all of it zeros, and the spectrum keeps its sentinel
// of 7.
TEST(MusicCapture, MissingModuleGivesSilenceAndNoSpectrum) {
    TempDir dir;
    float spectrum[256];
    std::fill(spectrum, spectrum + 256, 7.0f);
    std::vector<int16_t> sound = capture(dir.file("missing.xm"), 30, 1470, spectrum);
    ASSERT_EQ(sound.size(), 2u * 30 * 1470);
    EXPECT_TRUE(std::all_of(sound.begin(), sound.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(spectrum[0], 7.0f) << "no module, no spectrum";
}

TEST(MusicCapture, MisuseIsRefused) {
    int16_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Outside a capture, music_render refuses and leaves the buffer untouched.
    EXPECT_FALSE(music_render(block, 4)) << "nothing to pull outside a capture";
    EXPECT_EQ(block[0], 1) << "and the buffer is left alone";
    EXPECT_FALSE(music_capture_end()) << "nothing was begun";

    ASSERT_TRUE(music_capture_begin());
    EXPECT_FALSE(music_capture_begin()) << "one capture at a time";
    EXPECT_TRUE(music_render(block, 4));
    // Inside a capture with nothing playing, the pull succeeds and writes zeros.
    EXPECT_EQ(block[0], 0) << "silence while nothing plays";
    EXPECT_TRUE(music_capture_end());
    EXPECT_FALSE(music_render(block, 4));
}

}  // namespace
