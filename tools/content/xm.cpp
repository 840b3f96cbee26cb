#include "tools/content/xm.h"

#include <algorithm>

namespace {

void put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Text fields have a fixed width, padded with zeros.
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}

// A cell is five bytes, or a flag byte with bit 7 set followed by only the
// fields present. An empty cell is the single byte 0x80.
void put_cell(std::vector<uint8_t>& out, const XmCell& c) {
    uint8_t flags = 0x80;
    if (c.note) flags |= 0x01;
    if (c.instrument) flags |= 0x02;
    if (c.volume) flags |= 0x04;
    if (c.effect) flags |= 0x08;
    if (c.param) flags |= 0x10;
    if (flags == 0x9F) {
        out.insert(out.end(), {c.note, c.instrument, c.volume, c.effect, c.param});
        return;
    }
    out.push_back(flags);
    if (c.note) out.push_back(c.note);
    if (c.instrument) out.push_back(c.instrument);
    if (c.volume) out.push_back(c.volume);
    if (c.effect) out.push_back(c.effect);
    if (c.param) out.push_back(c.param);
}

void put_pattern(std::vector<uint8_t>& out, const XmPattern& p) {
    std::vector<uint8_t> packed;
    for (int row = 0; row < p.rows; ++row)
        for (int ch = 0; ch < p.channels; ++ch) put_cell(packed, p.at(row, ch));
    put(out, 9, 4);  // pattern header length
    out.push_back(0);
    put(out, uint32_t(p.rows), 2);
    put(out, uint32_t(packed.size()), 2);
    out.insert(out.end(), packed.begin(), packed.end());
}

void put_instrument(std::vector<uint8_t>& out, const XmInstrument& in) {
    const XmSample& s = in.sample;
    put(out, 263, 4);  // instrument header size, sample headers follow it
    put_text(out, in.name, 22);
    out.push_back(0);
    put(out, 1, 2);   // one sample
    put(out, 40, 4);  // sample header size
    for (int i = 0; i < 96; ++i) out.push_back(0);  // every note plays sample 0

    size_t points = std::min<size_t>(in.volume_envelope.size(), 12);
    for (size_t i = 0; i < 12; ++i) {
        XmEnvelopePoint p = i < points ? in.volume_envelope[i] : XmEnvelopePoint{0, 0};
        put(out, p.tick, 2);
        put(out, p.value, 2);
    }
    for (int i = 0; i < 48; ++i) out.push_back(0);  // no panning envelope
    out.push_back(uint8_t(points));
    out.push_back(0);
    bool sustain = in.volume_sustain >= 0 && size_t(in.volume_sustain) < points;
    out.push_back(sustain ? uint8_t(in.volume_sustain) : 0);
    out.push_back(0);  // volume loop start
    out.push_back(0);  // volume loop end
    out.insert(out.end(), {0, 0, 0});  // panning sustain, loop start, loop end
    out.push_back(uint8_t((points ? 1 : 0) | (sustain ? 2 : 0)));
    out.push_back(0);  // panning envelope off
    out.push_back(0);  // sine vibrato
    out.push_back(in.vibrato_sweep);
    out.push_back(in.vibrato_depth);
    out.push_back(in.vibrato_rate);
    put(out, in.fadeout, 2);
    for (int i = 0; i < 22; ++i) out.push_back(0);

    // Sample header: lengths and loop points count bytes, so twice the samples.
    uint32_t loop_length = std::min<uint32_t>(s.loop_length, uint32_t(s.data.size()));
    uint32_t loop_start = loop_length ? std::min<uint32_t>(s.loop_start, uint32_t(s.data.size()) - loop_length) : 0;
    put(out, uint32_t(s.data.size() * 2), 4);
    put(out, loop_start * 2, 4);
    put(out, loop_length * 2, 4);
    out.push_back(std::min<uint8_t>(s.volume, 64));
    out.push_back(uint8_t(s.finetune));
    out.push_back(uint8_t((loop_length ? 1 : 0) | 0x10));  // forward loop, 16-bit
    out.push_back(s.panning);
    out.push_back(uint8_t(s.relative_note));
    out.push_back(0);
    put_text(out, s.name, 22);

    // Samples are stored as differences from the previous one, which packs
    // better and is what every reader expects.
    int16_t previous = 0;
    for (int16_t v : s.data) {
        put(out, uint16_t(int16_t(uint16_t(v) - uint16_t(previous))), 2);
        previous = v;
    }
}

}  // namespace

std::vector<uint8_t> xm_encode(const XmSong& song) {
    std::vector<uint8_t> out;
    put_text(out, "Extended Module: ", 17);
    put_text(out, song.name, 20);
    out.push_back(0x1A);
    put_text(out, "korvtool content", 20);
    put(out, 0x0104, 2);
    put(out, 276, 4);  // header size, counted from this field
    size_t orders = std::min<size_t>(song.order.size(), 256);
    put(out, uint32_t(orders), 2);
    put(out, uint32_t(song.restart), 2);
    put(out, uint32_t(song.channels), 2);
    put(out, uint32_t(song.patterns.size()), 2);
    put(out, uint32_t(song.instruments.size()), 2);
    put(out, song.linear_frequencies ? 1 : 0, 2);
    put(out, uint32_t(song.speed), 2);
    put(out, uint32_t(song.tempo), 2);
    for (size_t i = 0; i < 256; ++i) out.push_back(i < orders ? song.order[i] : 0);

    for (const XmPattern& p : song.patterns) put_pattern(out, p);
    for (const XmInstrument& in : song.instruments) put_instrument(out, in);
    return out;
}
