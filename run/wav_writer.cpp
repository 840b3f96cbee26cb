/*
 * Writes 16-bit stereo PCM into a WAV file through SafeFile. open() writes a header with zero
 * sizes as a placeholder. add() appends the samples as little-endian bytes and counts frames.
 * commit() seeks back, rewrites the header with the final sizes, then leaves the rename to
 * SafeFile's commit. Input too long for the 32-bit RIFF sizes sets too_long_; add() then drops
 * everything further and commit() abandons the file.
 */
#include "run/wav_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 44;
// The RIFF size field holds 36 plus the data bytes, so the data may reach 0xFFFFFFFF - 36 =
// 4294967259 bytes before that field would wrap.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderBytes - 8);

void put_le(unsigned char* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

}  // namespace

void wav_header(unsigned char header[44], uint32_t data_bytes) {
    constexpr int kChannels = WavWriter::kChannels, kRate = WavWriter::kRate;
    std::memcpy(header, "RIFF", 4);
    put_le(header + 4, uint32_t(kHeaderBytes - 8 + data_bytes), 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_le(header + 16, 16, 4);  // PCM format chunk size
    put_le(header + 20, 1, 2);   // PCM
    put_le(header + 22, kChannels, 2);
    put_le(header + 24, kRate, 4);
    put_le(header + 28, kRate * kChannels * 2, 4);
    put_le(header + 32, kChannels * 2, 2);
    put_le(header + 34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    put_le(header + 40, data_bytes, 4);
}

bool WavWriter::open(const std::string& path) {
    frames_ = 0;
    too_long_ = false;
    unsigned char header[kHeaderBytes];
    wav_header(header, 0);  // the sizes are filled in at the end
    return file_.open(path) && file_.write(header, sizeof header);
}

void WavWriter::add(const int16_t* stereo, size_t frames) {
    if (too_long_ || !file_.is_open()) return;
    if ((frames_ + frames) * kChannels * sizeof(int16_t) > kMaxDataBytes) {
        too_long_ = true;
        return;
    }
    unsigned char bytes[4096];
    size_t samples = frames * kChannels;
    for (size_t done = 0; done < samples;) {
        // Samples are converted through the 4096-byte buffer, 2048 at a time. For example, 3000
        // frames are 6000 samples, written as 2048, 2048 and 1904.
        size_t n = std::min(samples - done, sizeof bytes / 2);
        for (size_t i = 0; i < n; ++i) put_le(bytes + 2 * i, uint16_t(stereo[done + i]), 2);
        file_.write(bytes, n * 2);
        done += n;
    }
    frames_ += frames;
}

bool WavWriter::commit() {
    if (too_long_) return file_.abandon("more sound than a WAV file can hold");
    FILE* stream = file_.stream();
    if (!stream) return file_.commit();  // which says why
    unsigned char header[kHeaderBytes];
    wav_header(header, uint32_t(frames_ * kChannels * sizeof(int16_t)));
    if (std::fseek(stream, 0, SEEK_SET) != 0) return file_.abandon(std::strerror(errno));
    file_.write(header, sizeof header);
    return file_.commit();
}
