/*
 * Exercises real-time music playback through SDL: init, loads that fail with a stated reason,
 * play, polling the spectrum of what is heard, then free and repeat. Each failed load returns
 * handle 0 and sets the text from music_load_failure, which is emptied again on success. Spectrum
 * requests for handle 0, an unknown handle, a module that is not yet playing or a freed one return
 * false and leave the caller's buffer as it was.
 */
#include "platform/music.h"

#include "music_temp_dir.h"
#include "music_tone_module.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

namespace {

using music_test::TempDir;

// Releases whatever a test left, so the next one starts from nothing.
struct MusicGuard {
    // Runs even when a failed ASSERT returns from the test early, so music_free always follows.
    ~MusicGuard() { music_free(); }
};

// Fills all 256 bins with a sentinel, so output that was never written can be detected.
void fill(float* s, float value) { std::fill(s, s + 256, value); }

TEST(MusicPlayback, WithoutAModuleNothingFailsAndTheSpectrumIsLeftAlone) {
    MusicGuard guard;
    TempDir dir;
    music_test::write_file(dir.file("garbage.xm"), std::vector<uint8_t>(300, 0x5A));
    music_test::write_file(dir.file("empty.xm"), {});
    std::vector<uint8_t> header_only = music_test::tone_module();
    header_only.resize(30);  // cut inside the header
    music_test::write_file(dir.file("truncated.xm"), header_only);

    EXPECT_TRUE(music_init(nullptr));
    // Each refusal says why, for the program's one line about it.
    const struct {
        const char* name;
        const char* failure;
    } refused[] = {
        {"missing.xm", "No such file or directory"},
        {"garbage.xm", "not a module that can be played"},
        {"empty.xm", "empty file"},
        {"truncated.xm", "not a module that can be played"},
    };
    // A missing file reports the system's error text, while unreadable content reports the
    // module's own reason.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(music_load(dir.file(r.name).c_str()), 0u);
        EXPECT_STREQ(music_load_failure(), r.failure);
    }
    EXPECT_EQ(music_load(dir.path().c_str()), 0u) << "a directory is not a module";
    EXPECT_STREQ(music_load_failure(), "Is a directory");
    // A null path returns handle 0; the failure text is not checked here.
    EXPECT_EQ(music_load(nullptr), 0u);
    EXPECT_FALSE(music_play(0));

    float spectrum[256];
    fill(spectrum, 7.0f);
    EXPECT_FALSE(music_get_fft512(0, spectrum));
    // A handle that was never issued is refused just like 0.
    EXPECT_FALSE(music_get_fft512(12345, spectrum));
    EXPECT_TRUE(std::all_of(spectrum, spectrum + 256, [](float v) { return v == 7.0f; }));
}

TEST(MusicPlayback, DummyDriverPlaysAndTheSpectrumShowsTheTone) {
    MusicGuard guard;
    TempDir dir;
    std::filesystem::create_directory(dir.file("data"));
    music_test::write_file(dir.file("data/tone.xm"), music_test::tone_module());

    ASSERT_TRUE(music_init(nullptr));
    ASSERT_NE(SDL_GetCurrentAudioDriver(), nullptr);
    // Without a sound card, whatever the environment asked for, the dummy driver plays.
    if (access("/dev/snd", F_OK) != 0) {
        EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    }
    // The show names its module with a backslash.
    MusicHandle handle = music_load((dir.path() + "/data\\tone.xm").c_str());
    EXPECT_STREQ(music_load_failure(), "") << "a success leaves no reason behind";
    ASSERT_NE(handle, 0u);

    float spectrum[256];
    fill(spectrum, 7.0f);
    EXPECT_FALSE(music_get_fft512(handle, spectrum)) << "nothing is heard before play";
    EXPECT_EQ(spectrum[0], 7.0f);

    ASSERT_TRUE(music_play(handle));
    bool heard = false;
    // Polls every 20 ms for up to 2 seconds, since the spectrum reflects only sound the driver has
    // already mixed.
    for (int i = 0; i < 100 && !heard; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        heard = music_get_fft512(handle, spectrum) && spectrum[music_test::kToneBin] > 0.05f;
    }
    ASSERT_TRUE(heard) << "bin " << music_test::kToneBin << " reads " << spectrum[music_test::kToneBin];
    int peak = int(std::max_element(spectrum, spectrum + 256) - spectrum);
    // The loudest bin must lie within one bin of the tone.
    EXPECT_NEAR(peak, music_test::kToneBin, 1);

    music_free();
    fill(spectrum, 7.0f);
    // After music_free the old handle is refused and the buffer is left alone.
    EXPECT_FALSE(music_get_fft512(handle, spectrum)) << "a freed module has nothing to tell";
    EXPECT_EQ(spectrum[0], 7.0f);
    EXPECT_FALSE(music_play(handle));
}

// Each round ends in music_free, so init can follow again, and the extra free at the end has
// nothing left to release.
TEST(MusicPlayback, InitAndFreeCanRepeat) {
    TempDir dir;
    music_test::write_file(dir.file("tone.xm"), music_test::tone_module());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(music_init(nullptr));
        MusicHandle handle = music_load(dir.file("tone.xm").c_str());
        ASSERT_NE(handle, 0u);
        EXPECT_TRUE(music_play(handle));
        music_free();
    }
    music_free();  // a second free is harmless
}

TEST(MusicPlayback, LoadingAgainReplacesTheModule) {
    MusicGuard guard;
    TempDir dir;
    music_test::write_file(dir.file("tone.xm"), music_test::tone_module());
    ASSERT_TRUE(music_init(nullptr));
    MusicHandle first = music_load(dir.file("tone.xm").c_str());
    MusicHandle second = music_load(dir.file("tone.xm").c_str());
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    // A second load gives a new handle and makes the first one stop working.
    EXPECT_FALSE(music_play(first)) << "the first module is gone";
    EXPECT_TRUE(music_play(second));
}

}  // namespace
