#include "platform/spectrum.h"

#include <kissfft/kiss_fftr.h>

#include <cmath>
#include <cstddef>

namespace {

// kiss_fftr keeps its twiddles and scratch in one block; a fixed block on the
// stack is enough for 512 points and keeps the function free of heap and state.
constexpr size_t kFftStateBytes = 16384;

struct HannWindow {
    float w[kSpectrumWindow];
    HannWindow() {
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < kSpectrumWindow; ++i)
            w[i] = float(0.5 - 0.5 * std::cos(2.0 * pi * i / kSpectrumWindow));
    }
};

}  // namespace

void spectrum_fft512(const float* mono512, float out[256]) {
    static const HannWindow hann;

    alignas(16) unsigned char state[kFftStateBytes];
    size_t state_bytes = sizeof state;
    kiss_fftr_cfg cfg = kiss_fftr_alloc(kSpectrumWindow, 0, state, &state_bytes);
    if (!cfg) {  // cannot happen for 512 points; never leave garbage behind
        for (int k = 0; k < kSpectrumBins; ++k) out[k] = 0.0f;
        return;
    }

    kiss_fft_scalar in[kSpectrumWindow];
    for (int i = 0; i < kSpectrumWindow; ++i) in[i] = mono512[i] * hann.w[i];
    kiss_fft_cpx bins[kSpectrumWindow / 2 + 1];
    kiss_fftr(cfg, in, bins);

    const float scale = 2.0f / kSpectrumWindow;
    for (int k = 0; k < kSpectrumBins; ++k) out[k] = std::hypot(bins[k].r, bins[k].i) * scale;
}
