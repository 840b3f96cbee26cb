// Made-up data for the compressor's tests and benchmark: text, noise, runs,
// and sampled sound (as WAV files or raw interleaved bytes), all reproducible
// from a seed.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace compress_corpus {

using Bytes = std::vector<unsigned char>;

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
};

inline Bytes noise(size_t n, uint64_t seed) {
    Rng r(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(r.next());
    return b;
}

// Sentences of words drawn with a skewed distribution, as prose repeats itself.
inline Bytes text(size_t n, uint64_t seed) {
    static const char* const words[] = {
        "the",     "window",  "archive", "of",      "a",        "table",   "code",    "length",  "and",
        "match",   "distance", "stream", "entry",   "decoder",  "reads",   "writes",  "every",   "byte",
        "to",      "in",      "sound",   "channel", "weight",   "symbol",  "bits",    "is",      "for",
        "with",    "that",    "frame",   "picture", "layer",    "device",  "texture", "mesh",    "scene",
        "light",   "gamma",   "spectrum", "music",  "korvandelit", "demo", "loader",  "cache",   "name"};
    const size_t count = sizeof words / sizeof *words;
    Rng r(seed);
    std::string s;
    while (s.size() < n) {
        const int sentence = 4 + int(r.next() % 12);
        for (int w = 0; w < sentence; ++w) {
            const uint32_t a = r.next() % count, b = r.next() % count;
            std::string word = words[a < b ? a : b];  // low indices more often
            if (w == 0) word[0] = char(word[0] - 'a' + 'A');
            s += word;
            s += w + 1 < sentence ? " " : (r.next() % 4 ? ". " : ".\n");
        }
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// Long runs of a few values with short noisy stretches between them.
inline Bytes runs(size_t n, uint64_t seed) {
    Rng r(seed);
    Bytes b;
    while (b.size() < n) {
        const size_t run = 1 + r.next() % 3000;
        b.insert(b.end(), run, uint8_t("\0a\xFF"[r.next() % 3]));
        for (uint32_t k = r.next() % 8; k > 0; --k) b.push_back(uint8_t(r.next()));
    }
    b.resize(n);
    return b;
}

// Interleaved samples of `bytes_per_frame` byte channels (1 to 4): 8-bit
// mono (1), 16-bit mono or 8-bit stereo (2), 8-bit three channels (3),
// 16-bit stereo (4). Tones with a slow swell and a little noise.
inline Bytes samples(size_t frames, int channels, int bits, uint64_t seed) {
    Rng r(seed);
    Bytes b;
    b.reserve(frames * channels * (bits / 8));
    const double rate = 44100;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double swell = 0.55 + 0.45 * std::sin(t * 0.9);
        for (int c = 0; c < channels; ++c) {
            double v = swell * (0.5 * std::sin(2 * M_PI * (220 + 110 * c) * t) + 0.2 * std::sin(2 * M_PI * 331 * t + c));
            v += (double(r.next() % 1000) / 1000.0 - 0.5) * 0.01;
            if (bits == 16) {
                const int16_t s = int16_t(v * 20000);
                b.push_back(uint8_t(s));
                b.push_back(uint8_t(uint16_t(s) >> 8));
            } else {
                b.push_back(uint8_t(128 + int(v * 100)));
            }
        }
    }
    return b;
}

// Byte by byte: GCC 12 misreads a ranged insert from a string literal as an overflow.
inline void put_text(Bytes& b, const char* text) {
    while (*text) b.push_back(uint8_t(*text++));
}

inline void put_le(Bytes& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A PCM WAV file around samples().
inline Bytes wav(size_t frames, int channels, int bits, uint64_t seed) {
    const Bytes data = samples(frames, channels, bits, seed);
    Bytes b;
    put_text(b, "RIFF");
    put_le(b, uint32_t(36 + data.size()), 4);
    put_text(b, "WAVEfmt ");
    put_le(b, 16, 4);
    put_le(b, 1, 2);
    put_le(b, uint32_t(channels), 2);
    put_le(b, 44100, 4);
    put_le(b, uint32_t(44100 * channels * bits / 8), 4);
    put_le(b, uint32_t(channels * bits / 8), 2);
    put_le(b, uint32_t(bits), 2);
    put_text(b, "data");
    put_le(b, uint32_t(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// More than the 1 MiB window, with a block that comes back from nearly a
// whole window away, so that matches reach far and the window wraps.
inline Bytes beyond_window(uint64_t seed) {
    const Bytes block = noise(150000, seed);
    Bytes b = block;
    const Bytes filler = text(880000, seed + 1);
    b.insert(b.end(), filler.begin(), filler.end());
    b.insert(b.end(), block.begin(), block.end());
    const Bytes tail = noise(300000, seed + 2);
    b.insert(b.end(), tail.begin(), tail.end());
    b.insert(b.end(), block.begin(), block.end());
    return b;
}

}  // namespace compress_corpus
