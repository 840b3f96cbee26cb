// The RAR 2.0 codec on a corpus of about 24 MB: text (the system's C
// headers), binaries (the system's shared libraries) and 16-bit stereo sound
// (made up; WAV). Archives are made by our compressor at -m3, not solid.
//
//   Decode_*      MB/s of rar_extract, per entry, against libunarr on the same
//                 archive, and against zlib inflating the same bytes deflated
//                 at level 6. Goals: LZ at least 1.5x zlib and 3x libunarr;
//                 multimedia at least 2x libunarr.
//   Compress_m3   compression MB/s at -m3 (goal: at least 20).
//   Sizes         packed sizes at -m1..-m5 against deflate at level 9 (as
//                 gzip -9, header aside), as counters; one iteration.
//   Decode_Old_*  MB/s of rar_extract (from memory) on the RAR 1.5 entries of
//                 the shared sample archive sharpcompress_Rar15.rar (0: the
//                 text, 1: the program, 2: the JPEG), against the same bytes
//                 packed by our 2.0 compressor at -m3. Our tools cannot make
//                 1.5 streams: skipped without ../shared beside the tree.
//
//     ./bench_rar_codec --benchmark_counters_tabular=true
//
// The rates are CPU time: other load on the machine does not skew them.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifdef KORV_HAVE_UNARR
#include <unarr.h>
#endif

#include "archive/rar.h"
#include "archive/rar_compress.h"
#include "archive/rar_internal.h"
#include "archive/rar_writer.h"

namespace {

using Bytes = std::vector<unsigned char>;
// Each of the three corpus parts is 8 MiB (8,388,608 bytes), and this is also the size of the
// inflate output buffer.
constexpr size_t kPart = 8u << 20;

// Appends until out holds limit bytes in total, not limit bytes of this file; a file that cannot
// be opened adds nothing. For example, with out at 8,380,000 and limit 8,388,608, a 65,536-byte
// chunk contributes only its first 8,608 bytes.
void append_file(Bytes& out, const std::string& path, size_t limit) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    unsigned char chunk[65536];
    size_t n;
    while (out.size() < limit && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        out.insert(out.end(), chunk, chunk + std::min(n, limit - out.size()));
    std::fclose(f);
}

// Files below a directory whose names end in `suffix`, in path order, until
// `limit` bytes; made-up filler when the system has too few.
Bytes gather(const std::string& dir, const std::string& suffix, size_t limit, bool recurse) {
    std::vector<std::string> paths;
    // Filesystem errors land in ec instead of throwing. The first error ends the walk, keeping
    // whatever was found before it.
    std::error_code ec;
    auto take = [&](const std::filesystem::directory_entry& e) {
        const std::string n = e.path().string();
        // The name must be longer than the suffix, so a path that is nothing but the suffix is not
        // taken.
        if (e.is_regular_file(ec) && n.size() > suffix.size() &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            paths.push_back(n);
    };
    if (recurse) {
        for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != decltype(it)(); it.increment(ec))
            take(*it);
    } else {
        for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != decltype(it)(); it.increment(ec))
            take(*it);
    }
    // Directory iteration order is unspecified, so sorting gives the same corpus on every run on
    // the same system.
    std::sort(paths.begin(), paths.end());
    Bytes out;
    for (const std::string& p : paths) {
        if (out.size() >= limit) break;
        append_file(out, p, limit);
    }
    // Padding comes from an LCG picking characters of the 14-character phrase, so the part is
    // exactly limit bytes even when no files were found.
    uint32_t x = 12345;
    while (out.size() < limit) {
        x = x * 1103515245 + 12345;
        out.push_back(uint8_t("corpus filler "[(x >> 16) % 14]));
    }
    return out;
}

Bytes sound(size_t bytes) {
    Bytes b;
    const char head[] = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0data\0\0\0\0";
    // The 44-byte header is copied as is; its two size fields, at offsets 4 and 40, are filled in
    // after the samples are written.
    b.assign(head, head + 44);
    uint32_t noise = 1;
    // Each i is one frame of two 16-bit samples, low byte first, so four bytes in all. The
    // condition stops before passing the target: kPart gives (8,388,608 − 44) / 4 = 2,097,141
    // frames and exactly kPart bytes.
    for (size_t i = 0; b.size() + 4 <= bytes; ++i) {
        const double t = double(i) / 44100.0, swell = 0.55 + 0.45 * std::sin(t * 0.7);
        for (int c = 0; c < 2; ++c) {
            noise = noise * 1664525 + 1013904223;
            // The swell ranges from 0.1 to 1.0, so the peak is 0.65 plus 0.005 of noise. Times
            // 20,000 that is 13,100, well inside int16_t.
            const double v = swell * (0.45 * std::sin(2 * M_PI * (220 + 111 * c) * t) + 0.2 * std::sin(2 * M_PI * 331 * t)) +
                             (double(noise >> 20) / 4096.0 - 0.5) * 0.01;
            const int16_t s = int16_t(v * 20000);
            b.push_back(uint8_t(s));
            b.push_back(uint8_t(uint16_t(s) >> 8));
        }
    }
    // riff is the whole size less its first 8 bytes, that is, the data bytes plus the 36 header
    // bytes before them.
    const uint32_t data = uint32_t(b.size() - 44), riff = data + 36;
    std::memcpy(&b[4], &riff, 4);
    std::memcpy(&b[40], &data, 4);
    return b;
}

struct Corpus {
    Bytes text, binary, wav;
    // Fixed paths in /tmp, written by the constructor and removed by the destructor.
    std::string lz_archive = "/tmp/korv_bench_rar_codec_lz.rar";
    std::string audio_archive = "/tmp/korv_bench_rar_codec_audio.rar";
    Bytes lz_bytes, audio_bytes;

    Corpus() {
        text = gather("/usr/include", ".h", kPart, true);
        binary = gather("/usr/lib/x86_64-linux-gnu", ".so", kPart, false);
        wav = sound(kPart);
        // write only prints its failures, so a benchmark that reads a missing archive skips with
        // an error.
        write({{"text", text}, {"binary", binary}}, 0, lz_archive);
        write({{"sound.wav", wav}}, kRarAudioAuto, audio_archive);
        // In-memory copies of the two archives, which decode_unarr opens from memory.
        lz_bytes = read(lz_archive);
        audio_bytes = read(audio_archive);
    }
    ~Corpus() {
        std::remove(lz_archive.c_str());
        std::remove(audio_archive.c_str());
    }

    // Each part's bytes are copied into an entry, and every entry goes through the level-3
    // encoder. audio is 0 for plain LZ or kRarAudioAuto for the sound.
    static void write(const std::vector<std::pair<const char*, const Bytes&>>& parts, int audio, const std::string& path) {
        std::vector<RarWriterEntry> entries;
        for (const auto& p : parts) {
            RarWriterEntry e;
            e.name = p.first;
            e.data = p.second;
            entries.push_back(std::move(e));
        }
        RarCompressOptions o;
        o.level = 3;
        o.audio_channels = audio;
        RarWriterOptions w;
        w.encoder = rar_compress_encoder(o, false);
        std::string error;
        if (!rar_write_archive(path, entries, w, &error)) std::fprintf(stderr, "bench: %s\n", error.c_str());
    }
    static Bytes read(const std::string& path) {
        Bytes b;
        append_file(b, path, SIZE_MAX);
        return b;
    }
};

// The corpus is built on first use and shared afterwards. The calls come before each timing loop,
// so building the corpus and its archives is never timed.
Corpus& corpus() {
    static Corpus c;
    return c;
}

// Each iteration extracts every named entry from the archive file. total is their uncompressed
// size, so the reported rate counts output bytes.
void decode_ours(benchmark::State& state, const std::string& archive, const std::vector<const char*>& names,
                 size_t total) {
    for (auto _ : state) {
        for (const char* name : names) {
            unsigned char* data = nullptr;
            uint32_t size = 0;
            if (!rar_extract(&data, &size, name, archive.c_str(), nullptr)) state.SkipWithError("rar_extract failed");
            benchmark::DoNotOptimize(data);
            std::free(data);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * total));
}

void BM_Decode_LZ_ours(benchmark::State& state) {
    Corpus& c = corpus();
    decode_ours(state, c.lz_archive, {"text", "binary"}, c.text.size() + c.binary.size());
}

void BM_Decode_Multimedia_ours(benchmark::State& state) {
    Corpus& c = corpus();
    decode_ours(state, c.audio_archive, {"sound.wav"}, c.wav.size());
}

#ifdef KORV_HAVE_UNARR
void decode_unarr(benchmark::State& state, const Bytes& archive) {
    size_t total = 0;
    Bytes out;
    for (auto _ : state) {
        // The archive is reopened from memory on every iteration, so parsing its headers is part
        // of the measured cost.
        ar_stream* s = ar_open_memory(archive.data(), archive.size());
        ar_archive* ar = s ? ar_open_rar_archive(s) : nullptr;
        if (!ar) {
            state.SkipWithError("libunarr cannot open the archive");
            if (s) ar_close(s);
            break;
        }
        while (ar_parse_entry(ar)) {
            const size_t n = ar_entry_get_size(ar);
            out.resize(n);
            if (!ar_entry_uncompress(ar, out.data(), n)) state.SkipWithError("libunarr failed");
            // total sums the bytes actually uncompressed over all iterations, so it is reported as
            // is rather than multiplied by the iteration count.
            total += n;
        }
        ar_close_archive(ar);
        ar_close(s);
    }
    state.SetBytesProcessed(int64_t(total));
}

void BM_Decode_LZ_libunarr(benchmark::State& state) { decode_unarr(state, corpus().lz_bytes); }
void BM_Decode_Multimedia_libunarr(benchmark::State& state) { decode_unarr(state, corpus().audio_bytes); }
#endif

void BM_Decode_LZ_zlib6(benchmark::State& state) {
    Corpus& c = corpus();
    std::vector<Bytes> packed;
    // Each part is deflated once, at level 6, before timing starts; only inflating is measured.
    for (const Bytes* part : {&c.text, &c.binary}) {
        uLongf n = compressBound(part->size());
        Bytes z(n);
        compress2(z.data(), &n, part->data(), part->size(), 6);
        z.resize(n);
        packed.push_back(std::move(z));
    }
    // No part exceeds kPart, so this one buffer can hold any of them.
    Bytes out(kPart);
    for (auto _ : state) {
        for (const Bytes& z : packed) {
            // uncompress reads n as the room available in out and writes back the size it
            // produced, so n is reset before each part.
            uLongf n = out.size();
            if (uncompress(out.data(), &n, z.data(), z.size()) != Z_OK) state.SkipWithError("inflate failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * (c.text.size() + c.binary.size())));
}

void BM_Compress_m3(benchmark::State& state) {
    Corpus& c = corpus();
    RarCompressOptions o;
    o.level = 3;
    for (auto _ : state) {
        // A new compressor is made every iteration, so no state carries over between iterations;
        // text and then binary go through the same compressor in turn.
        RarCompressor compressor(o);
        for (const Bytes* part : {&c.text, &c.binary}) benchmark::DoNotOptimize(compressor.compress(part->data(), part->size(), false));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * (c.text.size() + c.binary.size())));
}

void BM_Sizes(benchmark::State& state) {
    Corpus& c = corpus();
    for (auto _ : state) {
        struct Part {
            const char* name;
            const Bytes* data;
        };
        for (const Part& p : {Part{"text", &c.text}, Part{"bin", &c.binary}, Part{"wav", &c.wav}}) {
            uLongf n = compressBound(p.data->size());
            Bytes z(n);
            compress2(z.data(), &n, p.data->data(), p.data->size(), 9);
            // n now holds the size compress2 actually produced, not the bound the buffer was sized
            // for.
            state.counters[std::string(p.name) + "_gzip9"] = double(n);
            // Each of levels 1 to 5 gets a fresh compressor with the default audio setting, the
            // sound included.
            for (int level = 1; level <= 5; ++level) {
                RarCompressOptions o;
                o.level = level;
                state.counters[std::string(p.name) + "_m" + std::to_string(level)] =
                    double(RarCompressor(o).compress(p.data->data(), p.data->size(), false).size());
            }
        }
        RarCompressOptions o;
        o.level = 3;
        o.audio_channels = kRarAudioAuto;
        // The sound once more, at level 3 with kRarAudioAuto, to set beside wav_m3.
        state.counters["wav_m3_multimedia"] = double(RarCompressor(o).compress(c.wav.data(), c.wav.size(), false).size());
    }
}

// The RAR 1.5 entries of a sample archive, and the same bytes as a 2.0
// archive of ours; both read from memory.
struct OldCorpus {
    // Entry names as the sample archive stores them. decode_old picks one by the benchmark's range
    // argument, and sizes follows the same order.
    static constexpr const char* names[3] = {"TECT.TXT", "EXE\\TEST.EXE", "JPG\\TEST.JPG"};
    Bytes rar15, rar20;
    size_t sizes[3] = {};
    // One extraction state, shared by every in-memory extraction from both archives.
    std::unique_ptr<RarState> state{new RarState()};

    OldCorpus() {
        append_file(rar15, std::string(KORV_SHARED_DIR) + "/fixtures/rar/sharpcompress_Rar15.rar", SIZE_MAX);
        // Without the sample file both archives stay empty and every Decode_Old benchmark skips.
        if (rar15.empty()) return;
        std::vector<RarWriterEntry> entries;
        for (int i = 0; i < 3; i++) {
            unsigned char* data = nullptr;
            uint32_t size = 0;
            // A failed extraction clears rar15 and leaves rar20 empty, so both sets of benchmarks
            // skip.
            if (!extract(rar15, names[i], &data, &size)) {
                rar15.clear();
                return;
            }
            RarWriterEntry e;
            e.name = names[i];
            e.data.assign(data, data + size);
            std::free(data);
            sizes[i] = size;
            entries.push_back(std::move(e));
        }
        RarCompressOptions o;
        o.level = 3;
        RarWriterOptions w;
        w.encoder = rar_compress_encoder(o, false);
        const std::string path = "/tmp/korv_bench_rar_codec_old.rar";
        std::string error;
        // Only a successful write fills rar20. The temporary file is removed either way, so the
        // 2.0 runs read from memory just like the 1.5 runs.
        if (rar_write_archive(path, entries, w, &error)) append_file(rar20, path, SIZE_MAX);
        std::remove(path.c_str());
    }
    int extract(const Bytes& archive, const char* name, unsigned char** data, uint32_t* size) {
        return rar_extract_from_memory(*state, data, size, name, archive.data(), archive.size(), nullptr);
    }
};

OldCorpus& old_corpus() {
    static OldCorpus c;
    return c;
}

void decode_old(benchmark::State& state, bool rar15) {
    OldCorpus& c = old_corpus();
    const Bytes& archive = rar15 ? c.rar15 : c.rar20;
    if (archive.empty()) {
        state.SkipWithError("needs ../shared/fixtures/rar/sharpcompress_Rar15.rar");
        return;
    }
    // The index is 0, 1 or 2, coming from DenseRange(0, 2), and it indexes both names and sizes.
    const int i = int(state.range(0));
    for (auto _ : state) {
        unsigned char* data = nullptr;
        uint32_t size = 0;
        if (!c.extract(archive, OldCorpus::names[i], &data, &size)) state.SkipWithError("rar_extract failed");
        benchmark::DoNotOptimize(data);
        std::free(data);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * c.sizes[i]));
    state.SetLabel(OldCorpus::names[i]);
}

void BM_Decode_Old_rar15(benchmark::State& state) { decode_old(state, true); }
void BM_Decode_Old_rar20_same_bytes(benchmark::State& state) { decode_old(state, false); }

}  // namespace

// Each DenseRange(0, 2) registers three runs, one for each entry of the sample archive.
BENCHMARK(BM_Decode_Old_rar15)->DenseRange(0, 2);
BENCHMARK(BM_Decode_Old_rar20_same_bytes)->DenseRange(0, 2);
BENCHMARK(BM_Decode_LZ_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_LZ_zlib6)->Unit(benchmark::kMillisecond);
#ifdef KORV_HAVE_UNARR
BENCHMARK(BM_Decode_LZ_libunarr)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Decode_Multimedia_ours)->Unit(benchmark::kMillisecond);
#ifdef KORV_HAVE_UNARR
BENCHMARK(BM_Decode_Multimedia_libunarr)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Compress_m3)->Unit(benchmark::kMillisecond);
// Only the counters matter here, so a single iteration fills them.
BENCHMARK(BM_Sizes)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
