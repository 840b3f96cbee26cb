#include "tools/content/instruments.h"

#include <algorithm>
#include <cmath>

namespace {

const double kPi = 3.14159265358979323846;

// At note C-4 with linear frequencies a sample plays at 8363 Hz times
// 2^((relative_note + finetune / 128) / 12).
double playback_rate(int relative_note, int finetune) {
    return 8363.0 * std::pow(2.0, (relative_note + finetune / 128.0) / 12.0);
}

// Drums: recorded at about 44.1 kHz and played at C-4.
constexpr int kDrumRelative = 29;
constexpr int kDrumFinetune = -28;
// Tonal instruments: 64 samples per cycle at 16726 Hz, so C-4 is 261.3 Hz.
constexpr int kTonalRelative = 12;
constexpr int kCycle = 64;

struct Noise {
    uint32_t state = 0x2545F491u;
    double next() {  // uniform in [-1, 1)
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return double(state) / 2147483648.0 - 1.0;
    }
};

std::vector<int16_t> to_pcm(const std::vector<double>& wave, double peak_level = 0.95) {
    double peak = 1e-9;
    for (double v : wave) peak = std::max(peak, std::abs(v));
    std::vector<int16_t> pcm(wave.size());
    for (size_t i = 0; i < wave.size(); ++i)
        pcm[i] = int16_t(std::lround(std::clamp(wave[i] / peak * peak_level, -1.0, 1.0) * 32767.0));
    return pcm;
}

XmSample drum(const char* name, std::vector<double> wave) {
    // A few samples of fade at the end so a one-shot never clicks off.
    size_t fade = std::min<size_t>(64, wave.size());
    for (size_t i = 0; i < fade; ++i) wave[wave.size() - 1 - i] *= double(i) / double(fade);
    XmSample s;
    s.name = name;
    s.data = to_pcm(wave);
    s.relative_note = kDrumRelative;
    s.finetune = kDrumFinetune;
    return s;
}

// One-pole filters, enough to shape noise.
struct HighPass {
    double a, prev_in = 0, prev_out = 0;
    HighPass(double cutoff, double rate) : a(1.0 / (1.0 + 2.0 * kPi * cutoff / rate)) {}
    double operator()(double x) {
        prev_out = a * (prev_out + x - prev_in);
        prev_in = x;
        return prev_out;
    }
};

// Two-pole resonator centred on `centre` Hz: gives noise a pitch.
struct BandPass {
    double b1, b2, gain, y1 = 0, y2 = 0;
    BandPass(double centre, double width, double rate) {
        double r = std::exp(-kPi * width / rate);
        b1 = 2.0 * r * std::cos(2.0 * kPi * centre / rate);
        b2 = -r * r;
        gain = 1.0 - r;
    }
    double operator()(double x) {
        double y = gain * x + b1 * y1 + b2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The show watches two bands, around 1.7 kHz (bin 20) and 4.3 kHz (bin 50).
// Noise alone spreads thin over every band, so the snare rings a partial in
// each of them and the hats are metallic, their partials led by one at
// 4.3 kHz, and the kick knocks at 1.7 kHz: on each hit the bands jump, and
// fall back in between.
constexpr double kWatchedLow = 20 * 44100.0 / 512;   // 1722.7 Hz
constexpr double kWatchedHigh = 50 * 44100.0 / 512;  // 4306.6 Hz

XmSample kick() {
    double rate = playback_rate(kDrumRelative, kDrumFinetune);
    size_t n = size_t(0.40 * rate);
    std::vector<double> w(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        double t = double(i) / rate;
        double f = 48.0 + 130.0 * std::exp(-t / 0.035);
        phase += 2.0 * kPi * f / rate;
        double body = std::sin(phase) * std::exp(-t / 0.22);
        // The beater's knock, tuned to the lower watched band.
        double click = std::exp(-t / 0.006) * 0.5 * std::sin(2.0 * kPi * kWatchedLow * t);
        w[i] = std::tanh(1.6 * (body + click));
    }
    return drum("kick", w);
}

XmSample snare() {
    double rate = playback_rate(kDrumRelative, kDrumFinetune);
    size_t n = size_t(0.28 * rate);
    std::vector<double> w(n);
    Noise noise;
    HighPass hp(900.0, rate);
    BandPass crack(kWatchedLow, 900.0, rate), sizzle(kWatchedHigh, 2500.0, rate);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        double t = double(i) / rate;
        phase += 2.0 * kPi * (185.0 + 40.0 * std::exp(-t / 0.02)) / rate;
        double body = 0.55 * std::sin(phase) * std::exp(-t / 0.045);
        double ring = (0.90 * std::sin(2.0 * kPi * kWatchedLow * t) + 0.30 * std::sin(2.0 * kPi * kWatchedHigh * t + 1.0)) *
                      std::exp(-t / 0.07);
        double x = hp(noise.next());
        double rattle = (2.2 * crack(x) + 2.6 * sizzle(x) + 0.35 * x) * std::exp(-t / 0.075);
        w[i] = body + ring + rattle;
    }
    return drum("snare", w);
}

XmSample hat(const char* name, double length, double decay, uint32_t seed) {
    double rate = playback_rate(kDrumRelative, kDrumFinetune);
    size_t n = size_t(length * rate);
    std::vector<double> w(n);
    Noise noise;
    noise.state = seed;
    HighPass hp1(3200.0, rate), hp2(3200.0, rate);
    BandPass air(9000.0, 4000.0, rate);
    const double partials[5][2] = {{kWatchedHigh, 0.7}, {3140.0, 0.18}, {5470.0, 0.22}, {7030.0, 0.16}, {8810.0, 0.12}};
    for (size_t i = 0; i < n; ++i) {
        double t = double(i) / rate;
        double metal = 0;
        for (const auto& p : partials) metal += p[1] * std::sin(2.0 * kPi * p[0] * t + p[0]);
        double x = hp2(hp1(noise.next()));
        w[i] = (metal + 0.35 * x + 1.5 * air(x)) * std::exp(-t / decay);
    }
    return drum(name, w);
}

// A looped waveform from harmonic amplitudes; `cycles` cycles of 64 samples.
// Detuned voices only stay seamless when each completes whole cycles in the
// loop, so their cycle counts are integers too.
XmSample tonal(const char* name, int cycles, const std::vector<std::pair<double, std::vector<double>>>& voices) {
    size_t n = size_t(kCycle * cycles);
    std::vector<double> w(n, 0.0);
    for (const auto& voice : voices) {
        double voice_cycles = voice.first;
        for (size_t h = 0; h < voice.second.size(); ++h) {
            double amp = voice.second[h];
            double k = voice_cycles * double(h + 1);
            if (k >= double(n) / 2.0) break;  // above the sample's own Nyquist
            for (size_t i = 0; i < n; ++i) w[i] += amp * std::sin(2.0 * kPi * k * double(i) / double(n) + 0.7 * double(h));
        }
    }
    XmSample s;
    s.name = name;
    s.data = to_pcm(w);
    s.loop_start = 0;
    s.loop_length = uint32_t(n);
    s.relative_note = kTonalRelative;
    return s;
}

std::vector<double> saw(int harmonics, double brightness) {
    std::vector<double> a;
    for (int h = 1; h <= harmonics; ++h) a.push_back(std::pow(1.0 / h, brightness));
    return a;
}

}  // namespace

std::vector<XmInstrument> content_instruments() {
    std::vector<XmInstrument> list;

    XmInstrument in;
    in.name = "kick";
    in.sample = kick();
    in.sample.volume = 64;
    list.push_back(in);

    in = XmInstrument();
    in.name = "snare";
    in.sample = snare();
    in.sample.volume = 64;
    list.push_back(in);

    in = XmInstrument();
    in.name = "closed hat";
    in.sample = hat("closed hat", 0.09, 0.022, 0x1234567u);
    in.sample.volume = 48;
    in.sample.panning = 160;
    list.push_back(in);

    in = XmInstrument();
    in.name = "open hat";
    in.sample = hat("open hat", 0.40, 0.11, 0x7654321u);
    in.sample.volume = 30;
    in.sample.panning = 96;
    list.push_back(in);

    // Bass: warm, few harmonics, so it leaves the watched bands to the beat.
    in = XmInstrument();
    in.name = "bass";
    in.sample = tonal("bass", 1, {{1.0, {1.0, 0.55, 0.30, 0.16, 0.08, 0.04}}});
    in.sample.volume = 50;
    in.volume_envelope = {{0, 64}, {3, 56}, {14, 40}, {30, 34}};
    in.volume_sustain = 3;
    in.fadeout = 2048;
    list.push_back(in);

    // Lead: bright saw with a quick decay, so its notes come and go.
    in = XmInstrument();
    in.name = "lead";
    in.sample = tonal("lead", 2, {{2.0, saw(15, 1.0)}, {2.0, {0.0, 0.35}}});
    in.sample.volume = 36;
    in.sample.panning = 112;
    in.volume_envelope = {{0, 64}, {2, 56}, {8, 30}, {16, 12}, {26, 0}};
    in.vibrato_sweep = 24;
    in.vibrato_depth = 3;
    in.vibrato_rate = 18;
    list.push_back(in);

    // Pad: three saws a few cents apart, darker, slow attack, held.
    in = XmInstrument();
    in.name = "pad";
    in.sample = tonal("pad", 128, {{128.0, saw(7, 1.4)}, {127.0, saw(7, 1.4)}, {129.0, saw(7, 1.4)}});
    in.sample.volume = 26;
    in.volume_envelope = {{0, 0}, {10, 64}, {30, 50}};
    in.volume_sustain = 2;
    in.fadeout = 600;
    list.push_back(in);

    // Pluck: a bell-like tone for arpeggios, odd harmonics, fast decay.
    in = XmInstrument();
    in.name = "pluck";
    in.sample = tonal("pluck", 1, {{1.0, {1.0, 0.0, 0.5, 0.0, 0.3, 0.0, 0.2, 0.0, 0.1}}});
    in.sample.volume = 34;
    in.sample.panning = 150;
    in.volume_envelope = {{0, 64}, {4, 32}, {12, 10}, {22, 0}};
    list.push_back(in);

    return list;
}
