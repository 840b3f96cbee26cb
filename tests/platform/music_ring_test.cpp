#include "platform/music.h"
#include "platform/music_internal.h"

#include "music_temp_dir.h"
#include "music_tone_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace {

std::vector<int16_t> frames_from(int first, size_t count) {
    std::vector<int16_t> stereo;
    for (size_t i = 0; i < count; ++i) {
        stereo.push_back(int16_t(first + int(i)));
        stereo.push_back(int16_t(-first - int(i)));
    }
    return stereo;
}

TEST(MusicRing, AnUnderrunPlaysSilenceNotWhatWasPlayedBefore) {
    StereoRing ring(4);
    // Fill and empty the ring once, so that every slot holds old sound.
    ASSERT_EQ(ring.push(frames_from(100, 4).data(), 4), 4u);
    std::vector<int16_t> out(2 * 4);
    ASSERT_EQ(ring.pop(out.data(), 4), 4u);

    // Three new frames across the ring's end, then a pull of six.
    ASSERT_EQ(ring.push(frames_from(1, 3).data(), 3), 3u);
    out.assign(2 * 6, int16_t(77));
    EXPECT_EQ(ring.pop(out.data(), 6), 3u);
    std::vector<int16_t> expected = frames_from(1, 3);
    expected.resize(2 * 6, int16_t(0));
    EXPECT_EQ(out, expected);

    // Dry: all silence, and nothing comes back later either.
    out.assign(2 * 4, int16_t(77));
    EXPECT_EQ(ring.pop(out.data(), 4), 0u);
    EXPECT_EQ(out, std::vector<int16_t>(2 * 4, int16_t(0)));
    EXPECT_EQ(ring.queued(), 0u);
}

TEST(MusicRing, HandsOutExactlyWhatWentInWhateverTheSteps) {
    // Pushes and pops of random sizes against a plain queue: every frame
    // comes out once, in order, a full ring takes only what fits, and
    // clear forgets everything queued.
    StereoRing ring(37);
    std::deque<int16_t> model;
    std::mt19937 random(12345);
    int next = 1;
    for (int step = 0; step < 2000; ++step) {
        SCOPED_TRACE(step);
        int action = int(random() % 16);
        size_t n = random() % 50;
        if (action < 8) {
            std::vector<int16_t> in = frames_from(next, n);
            size_t fitted = ring.push(in.data(), n);
            ASSERT_EQ(fitted, std::min(n, 37 - model.size() / 2));
            model.insert(model.end(), in.begin(), in.begin() + long(2 * fitted));
            next += int(fitted);
        } else if (action < 15) {
            std::vector<int16_t> out(2 * n, int16_t(55));
            size_t taken = ring.pop(out.data(), n);
            ASSERT_EQ(taken, std::min(n, model.size() / 2));
            for (size_t i = 0; i < 2 * n; ++i) {
                int16_t want = i < 2 * taken ? model[i] : int16_t(0);
                ASSERT_EQ(out[i], want) << "sample " << i;
            }
            model.erase(model.begin(), model.begin() + long(2 * taken));
        } else {
            ring.clear();
            model.clear();
        }
        ASSERT_EQ(ring.queued(), model.size() / 2);
        ASSERT_EQ(ring.room(), 37 - model.size() / 2);
    }
}

TEST(MusicRing, TheListenerIsTheLatencyBehindWhatWasHandedOver) {
    const struct {
        const char* what;
        uint64_t start, frames, latency;
        double elapsed;
        uint64_t heard;
    } cases[] = {
        {"just handed over: the latency behind its end", 100000, 1024, 22050, 0, 100000 + 1024 - 22050},
        {"moves on with the clock", 100000, 1024, 22050, 441.5, 100000 + 1024 - 22050 + 441},
        {"a device of two buffers", 5000, 1024, 2048, 300, 5000 - 1024 + 300},
        {"stops before the buffer just handed over", 100000, 1024, 22050, 21026, 100000},
        {"and stays there while the device waits", 100000, 1024, 22050, 1e9, 100000},
        {"nothing heard before the latency has passed", 4096, 1024, 22050, 100, 0},
        {"nothing handed over yet", 0, 0, 22050, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(music_heard_position(c.start, c.frames, c.latency, c.elapsed), c.heard);
    }
}

TEST(MusicRing, TheServerLatencyIsTheUsersWhenTheServerWouldTakeIt) {
    const unsigned ours = music_server_latency_ms(nullptr);
    EXPECT_GE(ours, 200u) << "less does not ride out two busy cores";
    EXPECT_LE(ours, 1000u);
    const struct {
        const char* value;
        unsigned ms;
    } cases[] = {
        {"", ours}, {"0", ours}, {"-40", ours}, {"abc", ours}, {"80ms", ours},
        {"99999999999999999999", ours}, {"1", 1}, {"120", 120}, {"2000", 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(music_server_latency_ms(c.value), c.ms);
    }
}

// Ends the test program when `seconds` pass before it is stopped: a
// deadlock would otherwise hang the whole run.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              for (int i = 0; i < seconds * 100 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (!done_) {
                  std::fprintf(stderr, "music: stuck for %d s, a deadlock\n", seconds);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(MusicRing, StoppingNeverWaitsForever) {
    // The render thread is stopped in every state it can be in: waiting on
    // a full ring, waiting with nothing loaded, rendering a module just
    // replaced, and after the device has taken sound from it for a while.
    music_test::TempDir dir;
    music_test::write_file(dir.file("tone.xm"), music_test::tone_module());
    const std::string tone = dir.file("tone.xm");
    Watchdog watchdog(60);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(music_init(nullptr));
        if (round == 1) {
            music_free();
            continue;
        }
        MusicHandle handle = music_load(tone.c_str());
        ASSERT_NE(handle, 0u);
        if (round >= 2) {
            ASSERT_TRUE(music_play(handle));
        }
        if (round == 2) {
            handle = music_load(tone.c_str());
            ASSERT_TRUE(music_play(handle));
        }
        if (round != 2) std::this_thread::sleep_for(std::chrono::milliseconds(150));
        music_free();
    }
}

TEST(MusicRing, ExitingWhileTheMusicPlaysEndsCleanly) {
    // A run that fails exits without music_free, with both threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    music_test::TempDir dir;
    music_test::write_file(dir.file("tone.xm"), music_test::tone_module());
    const std::string tone = dir.file("tone.xm");
    EXPECT_EXIT(
        {
            if (!music_init(nullptr)) std::exit(3);
            MusicHandle handle = music_load(tone.c_str());
            if (!handle || !music_play(handle)) std::exit(4);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
