// Throughput of the archive reader's parts: CRC-32, the RAR 2.0 cipher, and
// rar_extract on stored-encrypted and compressed entries of a generated corpus.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/rar.h"
#include "archive/rar_compress.h"
#include "archive/rar_format.h"
#include "archive/rar_writer.h"

namespace {

// Deterministic incompressible bytes: a linear congruential generator seeded with 12345 keeps the
// top eight bits of each state, so every run sees the same data. For example, the first step is
// 12345 × 1664525 + 1013904223, which wraps modulo 2^32 to 87,628,868, and its top byte is 5.
std::vector<unsigned char> noise(size_t n) {
    std::vector<unsigned char> b(n);
    uint32_t s = 12345;
    for (auto& x : b) {
        s = s * 1664525u + 1013904223u;
        x = uint8_t(s >> 24);
    }
    return b;
}

// Text-like bytes: words from a small vocabulary, the kind of data the demo's
// material and scene files are made of.
std::vector<unsigned char> wordy(size_t n) {
    static const char* words[] = {"<material ", "name=\"", "diffuse ", "0.5 ", "1.0 ", "texture ", "report.png",
                                  "\"/>\n",      "<node ",  "mesh=",    "light ", "blend ", "cull ",  "none "};
    std::vector<unsigned char> b;
    uint32_t s = 777;
    // Each step picks one of the fourteen fragments by the state's bits from 16 up, modulo 14.
    // Whole fragments are appended, so the last one can overshoot n; resize trims the result to
    // exactly n bytes.
    while (b.size() < n) {
        s = s * 1664525u + 1013904223u;
        const char* w = words[(s >> 16) % (sizeof words / sizeof *words)];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    }
    b.resize(n);
    return b;
}

// Sound-like bytes: two interleaved slow waves with a little noise.
std::vector<unsigned char> wave(size_t n) {
    std::vector<unsigned char> b(n);
    uint32_t s = 99;
    int a = 0, c = 0, da = 1, dc = 2;
    for (size_t i = 0; i < n; i++) {
        s = s * 1664525u + 1013904223u;
        // Even bytes follow one wave (a, da) and odd bytes the other (c, dc). Each step adds the
        // wave's direction plus a random 0 or 1. The direction flips only once the value is
        // already past ±100, so a value can overshoot by a few. Only the low eight bits are
        // stored, so -100 becomes 156.
        int& v = i % 2 ? c : a;
        int& d = i % 2 ? dc : da;
        v += d + int((s >> 29) & 1);
        if (v > 100 || v < -100) d = -d;
        b[i] = uint8_t(v);
    }
    return b;
}

void BM_Crc32(benchmark::State& state) {
    auto data = noise(1 << 20);
    uint32_t c = 0;
    // XOR-ing every result into c and then passing c to DoNotOptimize keeps the CRC calls from
    // being dropped as unused. Each iteration covers 1 MiB.
    for (auto _ : state) c ^= crc32_of(data.data(), data.size());
    benchmark::DoNotOptimize(c);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Crc32);

void BM_Decrypt(benchmark::State& state) {
    auto data = noise(1 << 20);
    RarCipher cipher;
    rar_set_key(cipher, "Rk4vN");
    for (auto _ : state) {
        // The 1 MiB buffer is decrypted in place as 65,536 blocks of 16 bytes in a single call.
        // ClobberMemory makes the writes count as observable, so the loop cannot be elided.
        rar_decrypt_blocks(cipher, data.data(), data.size() / 16);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Decrypt);

void BM_DecryptBlockByBlock(benchmark::State& state) {
    auto data = noise(1 << 20);
    RarCipher cipher;
    rar_set_key(cipher, "Rk4vN");
    for (auto _ : state) {
        // This uses the same bytes and key as BM_Decrypt but makes one call per 16-byte block, so
        // the gap between the two is the per-call cost.
        for (size_t i = 0; i < data.size(); i += 16) rar_decrypt_block(cipher, data.data() + i);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_DecryptBlockByBlock);

std::string archive_of(const char* label, const std::vector<unsigned char>& data, bool compress, int channels,
                       const char* password) {
    // The process id and the label keep the archives of concurrent runs and of the different
    // benchmarks apart.
    std::string path = "/tmp/korv-bench-rar-" + std::to_string(getpid()) + "-" + label + ".rar";
    RarWriterOptions options;
    if (password) options.password = password;
    // An encoder is set only when compressing, and channels reaches the compressor only through
    // it; otherwise the entry goes to the writer with no encoder.
    if (compress) {
        RarCompressOptions packing;
        packing.level = 3;
        packing.audio_channels = channels;
        options.encoder = rar_compress_encoder(packing, false);
    }
    std::string error;
    // A failed write ends the whole program, since no extraction benchmark can run without its
    // archive.
    if (!rar_write_archive(path, {RarWriterEntry{"entry.bin", data}}, options, &error)) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        std::exit(1);
    }
    return path;
}

void extract_loop(benchmark::State& state, const std::string& path, size_t size, const char* password) {
    for (auto _ : state) {
        unsigned char* out = nullptr;
        uint32_t n = 0;
        // A result of the wrong length counts as a failure too. After SkipWithError the loop is
        // left by break.
        if (!rar_extract(&out, &n, "entry.bin", path.c_str(), password) || n != size) {
            state.SkipWithError("extraction failed");
            break;
        }
        std::free(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    // Each benchmark function rebuilds its archive through archive_of every time it is called, so
    // removing the file here pairs with that even when the library calls the function more than
    // once.
    std::remove(path.c_str());
}

void BM_ExtractStoredEncrypted(benchmark::State& state) {
    auto data = noise(8 << 20);
    extract_loop(state, archive_of("stored", data, false, 0, "Rk4vN"), data.size(), "Rk4vN");
}
BENCHMARK(BM_ExtractStoredEncrypted)->Unit(benchmark::kMillisecond);

void BM_ExtractCompressedText(benchmark::State& state) {
    auto data = wordy(4 << 20);
    extract_loop(state, archive_of("text", data, true, 0, nullptr), data.size(), nullptr);
}
BENCHMARK(BM_ExtractCompressedText)->Unit(benchmark::kMillisecond);

void BM_ExtractCompressedTextEncrypted(benchmark::State& state) {
    auto data = wordy(4 << 20);
    extract_loop(state, archive_of("text-enc", data, true, 0, "Rk4vN"), data.size(), "Rk4vN");
}
BENCHMARK(BM_ExtractCompressedTextEncrypted)->Unit(benchmark::kMillisecond);

void BM_ExtractMultimedia(benchmark::State& state) {
    auto data = wave(2 << 20);
    // Two channels, matching the two interleaved streams that wave() produces.
    extract_loop(state, archive_of("wave", data, true, 2, nullptr), data.size(), nullptr);
}
BENCHMARK(BM_ExtractMultimedia)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
