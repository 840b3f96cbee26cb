// The multimedia mode's predictor, run by the compressor. It must stay the
// decoder's arithmetic to the bit: the encoder picks the symbol that makes the
// decoder's output equal the input byte, then takes the very step the decoder
// takes for that symbol, so both sides keep the same weights and history.
#include <cstdlib>
#include <cstring>

#include "archive/rar_compress_internal.h"

namespace rar_compress_internal {

namespace {

int32_t prediction(const AudioChannel& v, int32_t cross_delta) {
    const int32_t sum = 8 * v.last_out + v.w[0] * v.p1 + v.w[1] * v.p2 + v.w[2] * v.p3 + v.w[3] * v.p4 +
                        v.w[4] * cross_delta;
    return (sum >> 3) & 0xFF;
}

void shift_inputs(AudioChannel& v) {
    v.count++;
    v.p4 = v.p3;
    v.p3 = v.p2;
    v.p2 = v.prev_delta - v.p1;
    v.p1 = v.prev_delta;
}

// Everything after the prediction: error sums, history and, every 32 bytes of
// the channel, one weight step towards the candidate with the least error.
void learn(AudioChannel& v, int32_t& cross_delta, int32_t pred, uint8_t s) {
    const int32_t out = pred - s;
    const int32_t e = static_cast<int8_t>(s) * 8;
    const int32_t inputs[5] = {v.p1, v.p2, v.p3, v.p4, cross_delta};
    v.err[0] += std::abs(e);
    for (int k = 0; k < 5; ++k) {
        v.err[1 + 2 * k] += std::abs(e - inputs[k]);
        v.err[2 + 2 * k] += std::abs(e + inputs[k]);
    }
    const int32_t d = static_cast<int8_t>(static_cast<uint8_t>(out - v.last_out));
    v.prev_delta = d;
    cross_delta = d;
    v.last_out = out;
    if (v.count % 32 != 0) return;
    int best = 0;
    for (int k = 1; k < 11; ++k)
        if (v.err[k] < v.err[best]) best = k;
    std::memset(v.err, 0, sizeof v.err);
    if (best == 0) return;
    int32_t& w = v.w[(best - 1) / 2];
    if (best % 2 == 1) {
        if (w >= -16) --w;
    } else {
        if (w < 16) ++w;
    }
}

}  // namespace

void AudioPredictor::reset() { std::memset(this, 0, sizeof *this); }

uint8_t AudioPredictor::encode(int ch, uint8_t byte) {
    AudioChannel& v = channel[ch];
    shift_inputs(v);
    const int32_t pred = prediction(v, cross_delta);
    const uint8_t s = static_cast<uint8_t>(pred - byte);
    learn(v, cross_delta, pred, s);
    return s;
}

uint8_t AudioPredictor::decode(int ch, uint8_t s) {
    AudioChannel& v = channel[ch];
    shift_inputs(v);
    const int32_t pred = prediction(v, cross_delta);
    learn(v, cross_delta, pred, s);
    return static_cast<uint8_t>(v.last_out);
}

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
