// Pieces of the RAR 2.0 compressor, visible to its tests and benchmarks only.
// The public interface is archive/rar_compress.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/rar_format.h"

namespace rar_compress_internal {

// ---- Bit output, most significant bit first (as the reader peeks it).
class BitWriter {
public:
    void put(uint32_t value, int count) {
        if (count == 0) return;
        acc_ = (acc_ << count) | (value & ((count == 32) ? 0xFFFFFFFFu : ((1u << count) - 1)));
        pending_ += count;
        while (pending_ >= 8) {
            pending_ -= 8;
            out_.push_back(static_cast<uint8_t>(acc_ >> pending_));
        }
    }
    // Pads the last byte with zero bits and hands the bytes over.
    std::vector<uint8_t> finish() {
        if (pending_ > 0) put(0, 8 - pending_);
        return std::move(out_);
    }
    size_t bit_count() const { return out_.size() * 8 + pending_; }

private:
    std::vector<uint8_t> out_;
    uint64_t acc_ = 0;
    int pending_ = 0;
};

// ---- Huffman codes as the reader builds them: canonical, ordered by
// (length, symbol), shorter codes numerically smaller.

// Code lengths for the given symbol frequencies, none above max_length. A table
// with a single used symbol still gets two codes of length 1 (the reader needs
// a complete code to decode it); with no used symbol all lengths are 0.
void huffman_lengths(const uint32_t* freq, int count, int max_length, uint8_t* lengths);
// The code of each symbol, right-aligned in `lengths[s]` bits.
void canonical_codes(const uint8_t* lengths, int count, uint16_t* codes);

// ---- Slot of a length or distance value (the tables are the format's).
int length_slot(uint32_t value);    // value 0..255
int dist_slot(uint32_t value);      // value 0..0xFFFFF
int short_slot(uint32_t value);     // value 0..255

// ---- The multimedia predictor's state on the encoding side; each step is
// the format's (rar_audio_encode), so both sides keep the same weights.
struct AudioPredictor {
    AudioChannel channel[4];
    int32_t cross_delta;

    void reset();
    // The delta symbol that makes the decoder produce `byte` on `ch`.
    uint8_t encode(int ch, uint8_t byte) { return rar_audio_encode(channel[ch], cross_delta, byte); }
};

// Channel count (1..4) for WAV data, with the offset at which the samples
// start; 0 when `data` is not a WAV file this mode can take.
int wav_channels(const uint8_t* data, size_t size, size_t* sample_offset);

// ---- Match finder: hash chains over a sliding history that spans the
// entries of a solid stream.
class MatchFinder {
public:
    // hash_bytes: 3 or 4, the bytes a chain is keyed on (the buffer has room
    // behind its end for the fourth).
    explicit MatchFinder(int hash_bytes = 3);
    void reset();
    // Makes room for `count` more bytes, dropping history beyond the window,
    // and copies them in. Returns their position in data().
    size_t append(const uint8_t* bytes, size_t count);
    const uint8_t* data() const { return buf_.data(); }
    size_t size() const { return size_; }
    // First position that matches may reach back to.
    size_t history_start() const { return history_start_; }
    void insert(size_t pos);  // needs 3 bytes at pos (a fourth is read)
    void insert2(size_t pos); // the 2-byte table for short matches
    // Longest match at pos of at least min_len (up to max_len), walking at
    // most max_chain links. Returns the length (0 if none) and the distance.
    uint32_t longest(size_t pos, uint32_t max_len, int max_chain, uint32_t nice_len, uint32_t* dist) const;
    // Nearest earlier position with the same two bytes, within 256 bytes.
    uint32_t short_distance(size_t pos) const;

    static constexpr uint32_t kMaxDistance = 0x100000 - 0x200;

private:
    void slide();
    std::vector<uint8_t> buf_;
    size_t size_ = 0;
    size_t history_start_ = 0;
    std::vector<int32_t> head_;
    std::vector<int32_t> prev_;
    std::vector<int32_t> head2_;
    int hash_bytes_;
};

// ---- Block coding: table sets, blocks and the end of an entry, against a
// mirror of what the decoder holds.

// One coded step of the general mode: a symbol of the main table, its extra
// bits, and for matches a second symbol (distance or repeat-length slot) with
// its own extra bits.
struct Item {
    uint16_t sym;
    uint8_t table2;  // 0 none, 1 distance table, 2 repeat-length table
    uint8_t sym2;
    uint8_t bits1, bits2;
    uint32_t extra1, extra2;
};

// What the decoder will hold, mirrored; copyable so that a trial encoding can
// be thrown away.
struct Coder {
    uint32_t recent[4] = {};
    uint32_t recent_idx = 0;
    uint32_t last_dist = 0, last_len = 0;
    uint8_t prev_lengths[RAR_MAX_TABLE_SIZE] = {};
    bool have_tables = false;
    // Some readers forget the previous lengths between the entries of a solid
    // stream, so an entry's first table set never builds on them.
    bool tables_in_entry = false;
    bool audio_mode = false;
    int channels = 1;
    int cur_channel = 0;
    int table_size = 0;
    AudioPredictor predictor{};
    uint8_t lengths[RAR_MAX_TABLE_SIZE] = {};
    uint16_t codes[RAR_MAX_TABLE_SIZE] = {};
    BitWriter out;
    // Price model for parsing, from the last table set (bits per symbol).
    float lit_cost[RAR_LIT_SYMBOLS];
    float dist_cost[RAR_DIST_SYMBOLS];
    float rep_cost[RAR_REPLEN_SYMBOLS];
    float avg_literal = 8.0f;

    Coder() { reset_prices(); }

    void reset_prices() {
        for (int s = 0; s < RAR_LIT_SYMBOLS; ++s) lit_cost[s] = s < 256 ? 8.0f : 7.0f;
        for (int s = 0; s < RAR_DIST_SYMBOLS; ++s) dist_cost[s] = 5.0f;
        for (int s = 0; s < RAR_REPLEN_SYMBOLS; ++s) rep_cost[s] = 4.0f;
        avg_literal = 8.0f;
    }

    // Longest code of each table in force (general: literal, distance,
    // repeat length; multimedia: one per channel), and the furthest bit any
    // decoder may peek at: some readers look a whole longest code ahead.
    uint8_t table_max[4] = {};
    size_t peek_end = 0;

    int table_of(int index) const {
        if (audio_mode) return index / RAR_AUDIO_SYMBOLS;
        return index < RAR_LIT_SYMBOLS ? 0 : index < RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS ? 1 : 2;
    }

    void put_symbol(int index) {
        peek_end = std::max(peek_end, out.bit_count() + table_max[table_of(index)]);
        out.put(codes[index], lengths[index]);
    }

    void push_distance(uint32_t dist, uint32_t len, bool repeat_last) {
        recent[recent_idx & 3] = dist;
        ++recent_idx;
        if (!repeat_last) {
            last_dist = dist;
            last_len = len;
        }
    }
};

// Codes a general-mode block: new tables when they pay (always with
// force_new, or when the entry opens with it), then the items.
void flush_general_block(Coder& c, const Item* items, size_t count, bool& opens_entry, bool force_new);
// The same for the last block of an entry, which must end where every
// reader can read it (see rar_compress_blocks.cpp); an entry that opens the
// stream gets its tables even with no items.
void flush_general_end(Coder& c, std::vector<Item>& items, bool& opens_entry);
// A multimedia block whose first symbol falls on the current channel.
void flush_audio_block(Coder& c, const uint8_t* symbols, size_t count, int channels, bool& opens_entry,
                       bool force_new);
void flush_audio_end(Coder& c, const uint8_t* symbols, size_t count, int channels, bool& opens_entry);
// Called once an entry is coded: settles its end if no block could.
void finish_entry(Coder& c);

}  // namespace rar_compress_internal
