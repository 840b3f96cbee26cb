// Finds the gaps in a recording of the live show's sound.
//
//   sound_gaps REFERENCE.wav RECORDING.raw
//
// REFERENCE is what the show renders (a capture's audio.wav: 44100 Hz 16-bit
// stereo), RECORDING what the sound server really played (raw s16le stereo at
// 44100 Hz, e.g. from parec on a null sink's monitor). Played without a gap,
// the recording is the reference sample for sample after some lead-in, so
// every 10 ms block of the recording is found in the reference at one fixed
// offset. A late refill of the device shows as a jump of that offset (silence
// was played in between); the jump's size is how long the listener heard
// nothing. Blocks of pure silence carry no position and are stepped over.
//
// Prints one line per gap and a summary; exits 0 when the recording matched
// the reference at all (whatever the gaps), 1 when it did not (wrong sound,
// nothing recorded), 2 on a usage or file error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr size_t kBlock = kRate / 100;  // 10 ms

using Frames = std::vector<uint32_t>;  // one stereo frame per element

bool read_file(const char* path, std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

Frames frames_of(const unsigned char* data, size_t bytes) {
    Frames out(bytes / 4);
    std::memcpy(out.data(), data, out.size() * 4);
    return out;
}

// The sample data of a canonical PCM WAV file, found by walking its chunks.
bool wav_frames(const std::vector<unsigned char>& wav, Frames& out) {
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) || std::memcmp(wav.data() + 8, "WAVE", 4)) return false;
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        uint32_t size;
        std::memcpy(&size, wav.data() + at + 4, 4);
        if (std::memcmp(wav.data() + at, "data", 4) == 0) {
            size_t end = std::min(wav.size(), at + 8 + size_t(size));
            out = frames_of(wav.data() + at + 8, end - at - 8);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

bool silent(const Frames& r, size_t at) {
    for (size_t i = 0; i < kBlock; ++i)
        if (r[at + i]) return false;
    return true;
}

bool same(const Frames& a, long long a_at, const Frames& r, size_t r_at) {
    if (a_at < 0 || size_t(a_at) + kBlock > a.size()) return false;
    return std::memcmp(a.data() + a_at, r.data() + r_at, kBlock * 4) == 0;
}

// The reference position holding the recording's block at `r_at`, nearest to
// `expected` (music repeats itself, so the nearest match is the likely one);
// -1 when there is none.
long long find_block(const Frames& a, const Frames& r, size_t r_at, long long expected) {
    long long limit = (long long)a.size();
    for (long long distance = 0; distance < limit; ++distance) {
        long long later = expected + distance, earlier = expected - distance;
        if (later >= limit && earlier < 0) break;
        if (later < limit && a[size_t(later)] == r[r_at] && same(a, later, r, r_at)) return later;
        if (distance && earlier >= 0 && a[size_t(earlier)] == r[r_at] && same(a, earlier, r, r_at)) return earlier;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sound_gaps REFERENCE.wav RECORDING.raw\n");
        return 2;
    }
    std::vector<unsigned char> wav, raw;
    Frames a;
    if (!read_file(argv[1], wav) || !wav_frames(wav, a)) {
        std::fprintf(stderr, "sound_gaps: cannot read %s as a WAV file\n", argv[1]);
        return 2;
    }
    if (!read_file(argv[2], raw)) {
        std::fprintf(stderr, "sound_gaps: cannot read %s\n", argv[2]);
        return 2;
    }
    Frames r = frames_of(raw.data(), raw.size());

    bool placed = false;
    long long offset = 0;  // recording position minus reference position
    size_t matched = 0, unmatched = 0, gaps = 0;
    double gap_ms = 0, longest_ms = 0;
    size_t first = 0, last = 0;
    for (size_t at = 0; at + kBlock <= r.size(); at += kBlock) {
        if (silent(r, at)) continue;
        if (placed && same(a, (long long)at - offset, r, at)) {
            ++matched;
            last = at;
            continue;
        }
        long long found = find_block(a, r, at, placed ? (long long)at - offset : 0);
        if (found < 0) {
            ++unmatched;
            continue;
        }
        long long now = (long long)at - found;
        if (!placed) {
            first = at;
        } else if (now != offset) {
            double ms = double(now - offset) * 1000.0 / kRate;
            std::printf("gap at %8.3f s of the recording: %+.1f ms\n", double(at) / kRate, ms);
            ++gaps;
            gap_ms += ms > 0 ? ms : -ms;
            if ((ms > 0 ? ms : -ms) > longest_ms) longest_ms = ms > 0 ? ms : -ms;
        }
        placed = true;
        offset = now;
        ++matched;
        last = at;
    }
    if (!placed) {
        std::printf("no block of the recording was found in the reference\n");
        return 1;
    }
    std::printf("recording %.1f s, matched %.1f s of sound (%zu blocks, %zu unmatched): %zu gaps, %.0f ms in all, "
                "longest %.0f ms\n",
                double(r.size()) / kRate, double(last + kBlock - first) / kRate, matched, unmatched, gaps, gap_ms,
                longest_ms);
    return 0;
}
