/*
 * Checks spectrum_fft512, which turns kSpectrumWindow float samples into kSpectrumBins magnitudes,
 * against inputs whose answers are known: tones that fit a whole number of cycles into the window,
 * a constant level, silence and a sum of two tones. The expected values show the scaling: a
 * centred tone of amplitude A reads A/2 in its own bin and A/4 in each neighbour, and every other
 * bin stays under 1e-4. For example, amplitude 1.0 at bin 20 gives 0.5 at bin 20 and 0.25 at bins
 * 19 and 21.
 */
#include "platform/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// Makes exactly `bin` whole cycles across the window, so the tone falls on a bin centre; `phase`
// shifts it to show the magnitude does not depend on where the cycle starts.
std::vector<float> sine_at_bin(double bin, double amplitude, double phase = 0.0) {
    std::vector<float> s(kSpectrumWindow);
    for (int i = 0; i < kSpectrumWindow; ++i)
        s[size_t(i)] = float(amplitude * std::sin(2.0 * kPi * bin * i / kSpectrumWindow + phase));
    return s;
}

TEST(MusicSpectrum, SineAtBinCentreReadsHalfItsAmplitudeWithHannNeighbours) {
    struct Case {
        int bin;
        double amplitude;
        double phase;
    };
    const Case cases[] = {{20, 1.0, 0.0}, {50, 1.0, 1.0}, {3, 0.25, 2.0}, {200, 0.5, 0.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bin " << c.bin << " amplitude " << c.amplitude);
        std::vector<float> s = sine_at_bin(c.bin, c.amplitude, c.phase);
        float out[kSpectrumBins];
        spectrum_fft512(s.data(), out);
        int peak = 0;
        for (int k = 1; k < kSpectrumBins; ++k)
            if (out[k] > out[peak]) peak = k;
        EXPECT_EQ(peak, c.bin);
        EXPECT_NEAR(out[c.bin], 0.5 * c.amplitude, 1e-4);
        // The Hann window spreads a centred tone into exactly its two neighbours, at half height.
        EXPECT_NEAR(out[c.bin - 1], 0.25 * c.amplitude, 1e-4);
        EXPECT_NEAR(out[c.bin + 1], 0.25 * c.amplitude, 1e-4);
        for (int k = 0; k < kSpectrumBins; ++k) {
            if (std::abs(k - c.bin) > 1) {
                EXPECT_LT(out[k], 1e-4) << "bin " << k;
            }
        }
    }
}

// A constant 0.5 is a tone at bin 0: it reads 0.5 there and 0.25 in bin 1, its only neighbour,
// since no bin lies below 0.
TEST(MusicSpectrum, DcAndSilence) {
    std::vector<float> dc(kSpectrumWindow, 0.5f);
    float out[kSpectrumBins];
    spectrum_fft512(dc.data(), out);
    EXPECT_NEAR(out[0], 0.5, 1e-5);
    EXPECT_NEAR(out[1], 0.25, 1e-5);
    EXPECT_LT(out[2], 1e-5);

    std::vector<float> silence(kSpectrumWindow, 0.0f);
    spectrum_fft512(silence.data(), out);
    for (int k = 0; k < kSpectrumBins; ++k) EXPECT_EQ(out[k], 0.0f) << "bin " << k;
}

// Magnitudes add per bin: 0.4 at bin 20 reads 0.2 and 0.2 at bin 50 reads 0.1, while bin 35,
// between them, stays empty.
TEST(MusicSpectrum, TwoTonesReadIndependently) {
    std::vector<float> a = sine_at_bin(20, 0.4), b = sine_at_bin(50, 0.2, 0.7);
    for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    float out[kSpectrumBins];
    spectrum_fft512(a.data(), out);
    EXPECT_NEAR(out[20], 0.2, 1e-4);
    EXPECT_NEAR(out[50], 0.1, 1e-4);
    EXPECT_LT(out[35], 1e-4);
}

}  // namespace
