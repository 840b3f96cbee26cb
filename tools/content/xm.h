// A FastTracker 2 module (XM, version 1.04) as plain records, and its writer.
// Only what the generator composes with: one sample per instrument (all notes
// map to it), 16-bit samples, a volume envelope, auto-vibrato. Patterns are
// written packed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct XmCell {
    uint8_t note = 0;        // 1 = C-0 ... 96 = B-7, 97 = key off, 0 = none
    uint8_t instrument = 0;  // 1-based, 0 = none
    uint8_t volume = 0;      // volume column byte (0x10 + 0..64 sets the volume)
    uint8_t effect = 0;
    uint8_t param = 0;
};

constexpr uint8_t kXmKeyOff = 97;
inline uint8_t xm_volume(int v) { return uint8_t(0x10 + (v < 0 ? 0 : v > 64 ? 64 : v)); }

struct XmPattern {
    int rows = 64;
    int channels = 0;
    std::vector<XmCell> cells;  // row by row

    XmPattern(int rows_, int channels_) : rows(rows_), channels(channels_), cells(size_t(rows_ * channels_)) {}
    XmCell& at(int row, int channel) { return cells[size_t(row * channels + channel)]; }
    const XmCell& at(int row, int channel) const { return cells[size_t(row * channels + channel)]; }
};

struct XmEnvelopePoint {
    uint16_t tick;
    uint16_t value;  // 0..64
};

struct XmSample {
    std::string name;
    std::vector<int16_t> data;
    uint32_t loop_start = 0;   // in samples
    uint32_t loop_length = 0;  // in samples; 0 = no loop
    uint8_t volume = 64;
    int8_t finetune = 0;  // 1/128 semitone
    uint8_t panning = 128;
    int8_t relative_note = 0;
};

struct XmInstrument {
    std::string name;
    std::vector<XmEnvelopePoint> volume_envelope;  // empty = off; at most 12 points
    int volume_sustain = -1;                       // index of the sustain point, -1 = none
    uint16_t fadeout = 0;
    uint8_t vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;  // sine auto-vibrato
    XmSample sample;
};

struct XmSong {
    std::string name;
    int channels = 8;
    int speed = 6;    // ticks per row
    int tempo = 125;  // BPM
    int restart = 0;  // order index the song loops back to
    bool linear_frequencies = true;
    std::vector<uint8_t> order;
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;
};

// The bytes of the module. Fields too long for the format are cut.
std::vector<uint8_t> xm_encode(const XmSong& song);
