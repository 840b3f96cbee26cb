#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/show.h"

namespace {

D3DGAMMARAMP ramp_at(uint32_t t_ms) {
    D3DGAMMARAMP ramp;
    build_gamma_ramp(t_ms, &ramp);
    return ramp;
}

bool lit(int i) { return (i / 32) % 2 == 1; }

}  // namespace

TEST(ShowGammaRamp, AtClockZeroBlendsIdentityAndPatternHalfAndHalf) {
    // A = 255, k = 0.5.
    const D3DGAMMARAMP r = ramp_at(0);
    const struct {
        int entry;
        uint16_t red, green, blue;
    } cases[] = {
        {40, 128 * 79, 128 * 161, 128 * 189},
        {255, 128 * 509, 128 * (255 + 80), 128 * (255 + 108)},  // 592 and 620 wrap to 80 and 108
        {32, 128 * (32 + 31), 128 * (32 + 113), 128 * (32 + 141)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(c.red, r.red[c.entry]);
        EXPECT_EQ(c.green, r.green[c.entry]);
        EXPECT_EQ(c.blue, r.blue[c.entry]);
    }
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(128 * i, r.red[i]) << i;
        EXPECT_EQ(128 * i, r.green[i]) << i;
        EXPECT_EQ(128 * i, r.blue[i]) << i;
    }
}

TEST(ShowGammaRamp, WeightOneShowsOnlyThePatternAndWeightZeroTheIdentity) {
    // T = 3.142 s: sin(1.571) + 1 rounds to 2 in single precision, so k = 1.
    const D3DGAMMARAMP pattern = ramp_at(3142);
    const float A = float(255.0 * std::cos(double(6.0f * 3.142f)));
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        if (lit(i)) {
            EXPECT_EQ(256 * (int32_t(A + float(i)) & 255), pattern.red[i]);
        } else {
            EXPECT_EQ(0, pattern.red[i]);
            EXPECT_EQ(0, pattern.green[i]);
            EXPECT_EQ(0, pattern.blue[i]);
        }
    }
    // T = 9.425 s (about 3 pi): k is below one step of any pattern value.
    const D3DGAMMARAMP identity = ramp_at(9425);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(256 * i, identity.red[i]) << i;
        EXPECT_EQ(256 * i, identity.green[i]) << i;
        EXPECT_EQ(256 * i, identity.blue[i]) << i;
    }
}

TEST(ShowGammaRamp, NegativePatternValuesWrapIntoTheLowEightBits) {
    // At T = 0.5236 s, cos(6T) is about -1: A is about -255, so A + i is
    // negative for the first lit band and wraps (-3 reads as 253).
    const D3DGAMMARAMP r = ramp_at(524);
    const float T = float(double(524) * 0.001);
    const float A = float(255.0 * std::cos(double(6.0f * T)));
    ASSERT_LT(A + 32.0f, 0.0f);
    const float k = float(float(std::sin(double(0.5f * T)) + 1.0) * 0.5f);
    // trunc(A + 32) is negative; its low eight bits are it plus 256.
    const int32_t p = 256 * (int32_t(A + 32.0f) + 256);
    EXPECT_EQ(int32_t(float(float(1.0f - k) * 256.0f) * 32.0f) + int32_t(k * float(p)), r.red[32]);
}

TEST(ShowGammaRamp, TheClockAdvancesInSinglePrecisionSteps) {
    // After a day of uptime T = t x 0.001 is a float with steps of 1/128 s:
    // readings within one step give the same ramp, the next step another.
    const uint32_t day = 86400000u;
    const D3DGAMMARAMP at_day = ramp_at(day);
    const D3DGAMMARAMP same_step = ramp_at(day + 3);
    const D3DGAMMARAMP next_step = ramp_at(day + 4);
    EXPECT_EQ(0, std::memcmp(&at_day, &same_step, sizeof at_day));
    EXPECT_NE(0, std::memcmp(&at_day, &next_step, sizeof at_day));
}

TEST(ShowGammaRamp, NeverExceedsTheTopOfTheIdentityRamp) {
    for (uint32_t t = 0; t < 13000; t += 37) {
        const D3DGAMMARAMP r = ramp_at(t);
        for (int i = 0; i < 256; ++i) {
            ASSERT_LE(r.red[i], 65280) << "t " << t << " entry " << i;
            ASSERT_LE(r.green[i], 65280) << "t " << t << " entry " << i;
            ASSERT_LE(r.blue[i], 65280) << "t " << t << " entry " << i;
        }
    }
}
