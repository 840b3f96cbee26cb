// The compressor's side of the multimedia mode: its predictor state (the step
// itself is the format's) and the recognition of WAV data.
#include <cstdlib>
#include <cstring>

#include "archive/rar_compress_internal.h"

namespace rar_compress_internal {

void AudioPredictor::reset() { std::memset(this, 0, sizeof *this); }

namespace {
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

int wav_channels(const uint8_t* data, size_t size, size_t* sample_offset) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) || std::memcmp(data + 8, "WAVE", 4)) return 0;
    int channels = 0;
    size_t pos = 12;
    while (pos + 8 <= size) {
        const uint32_t chunk = le32(data + pos + 4);
        if (!std::memcmp(data + pos, "fmt ", 4) && chunk >= 16 && pos + 8 + 16 <= size) {
            const uint16_t format = le16(data + pos + 8);
            const uint16_t count = le16(data + pos + 10);
            const uint16_t bits = le16(data + pos + 22);
            // PCM (1) or its extensible form; 8 and 16 bit samples only.
            if ((format != 1 && format != 0xFFFE) || (bits != 8 && bits != 16)) return 0;
            channels = count * (bits / 8);
            if (channels < 1 || channels > 4) return 0;
        } else if (!std::memcmp(data + pos, "data", 4)) {
            if (!channels) return 0;
            *sample_offset = pos + 8;
            return channels;
        }
        if (chunk > size - pos - 8) return 0;
        pos += 8 + chunk + (chunk & 1);
    }
    return 0;
}

}  // namespace rar_compress_internal
