/*
 * Checks FrameTimer on a pinned clock, where it reports high resolution at one nanosecond per tick
 * and counts seconds from its own construction, so the starting clock value never shows. It then
 * checks the timer on the real clock, where it starts near zero and does not go backwards.
 */
#include <gtest/gtest.h>

#include "run/frame_timer.h"
#include "platform/win32.h"

namespace {

// Pins the platform clock while it lives; its destructor turns the override off, so later tests
// run on the real clock.
struct ClockOverride {
    explicit ClockOverride(uint32_t ms) { platform_set_clock_override(true, ms); }
    void set(uint32_t ms) { platform_set_clock_override(true, ms); }
    ~ClockOverride() { platform_set_clock_override(false, 0); }
};

TEST(FrameTimer, CountsSecondsFromConstructionOnThePerformanceCounter) {
    ClockOverride clock(86400000u);  // a day of uptime must not show
    FrameTimer timer;
    EXPECT_TRUE(timer.high_resolution);
    EXPECT_DOUBLE_EQ(timer.seconds_per_tick, 1e-9);
    EXPECT_EQ(timer.elapsed(), 0.0);

    const struct {
        uint32_t clock_ms;
        double seconds;
    } steps[] = {{86400001u, 0.001}, {86400500u, 0.5}, {86403250u, 3.25}};
    for (const auto& step : steps) {
        clock.set(step.clock_ms);
        EXPECT_NEAR(timer.elapsed(), step.seconds, 1e-12) << step.clock_ms;
    }
}

TEST(FrameTimer, StartsNearZeroOnTheRealClock) {
    FrameTimer timer;
    double first = timer.elapsed();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 0.5);
    EXPECT_GE(timer.elapsed(), first);
}

}  // namespace
