// The RAR 2.0 decompressor: canonical Huffman codes read most significant bit
// first, LZ matches into a 1 MiB ring window, and the multimedia block mode
// (its predictor step is the format's, rar_format.h).
//
// Bounds are kept by construction rather than by a test per bit: the bit
// reader refills whenever its position passes a threshold chosen so that the
// largest thing decoded before the next test (a match: two codes and 21 extra
// bits; or one code-length symbol with its 7 extra bits) plus the bytes a peek
// reads (three; eight in the main loop) still lie inside the 8192-byte buffer, and a refill keeps the
// last 32 bytes. Window positions are always masked. The output is written only
// by the flush, which refuses to go past the entry's size.
#include <cstdlib>
#include <cstring>

#include "archive/rar_internal.h"

namespace {

// Refill thresholds (see the file comment).
const uint32_t REFILL_MAIN = 8162;
const uint32_t REFILL_TABLES = 8167;
const uint32_t REFILL_LENGTH_SYMBOL = 8187;

inline uint32_t get_bits(RarState& st, uint32_t n) {
    uint32_t v = rar_peek16(st) >> (16 - n);
    rar_skip_bits(st, n);
    return v;
}


}  // namespace

uint32_t rar_peek16(const RarState& st) {
    const unsigned char* p = st.inbuf + st.inbuf_pos;
    uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (v >> (8 - st.inbuf_bit)) & 0xFFFF;
}

void rar_skip_bits(RarState& st, uint32_t n) {
    uint32_t t = st.inbuf_bit + n;
    st.inbuf_pos += t >> 3;
    st.inbuf_bit = t & 7;
}

void rar_build_decode_table(const unsigned char* lengths, DecodeTable& table, uint32_t n) {
    uint32_t count[16] = {};
    for (uint32_t i = 0; i < n; i++) count[lengths[i] & 15]++;
    count[0] = 0;
    table.limit[0] = 0;
    table.first[0] = 0;
    uint32_t code = 0;
    for (uint32_t len = 1; len < 16; len++) {
        code = 2 * (code + count[len]);
        uint32_t limit = code << (15 - len);
        table.limit[len] = limit > 0xFFFF ? 0xFFFF : limit;
        table.first[len] = table.first[len - 1] + count[len - 1];
    }
    uint32_t next[16];
    std::memcpy(next, table.first, sizeof next);
    std::memset(table.symbols, 0, sizeof table.symbols);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t len = lengths[i] & 15;
        if (len) table.symbols[next[len]++] = uint16_t(i);
    }
    table.symbol_count = n;

    // The limits never fall as the length grows, so the peeks that the walk
    // gives length `len` are exactly [limit[len - 1], limit[len]); a prefix
    // gets an entry when all its peeks lie there. Below the quick width the
    // lower limit is a multiple of the code step, so the index only depends
    // on the prefix.
    std::memset(table.quick, 0, sizeof table.quick);
    const uint32_t spare = 16 - RAR_QUICK_BITS;
    for (uint32_t len = 1; len <= RAR_QUICK_BITS; len++) {
        uint32_t lo = table.limit[len - 1], hi = table.limit[len];
        for (uint32_t p = (lo + (1u << spare) - 1) >> spare; p < (1u << RAR_QUICK_BITS); p++) {
            uint32_t b = p << spare;
            if ((b | ((1u << spare) - 2)) >= hi) break;
            uint32_t index = ((b - lo) >> (16 - len)) + table.first[len];
            if (index >= n) index = 0;
            table.quick[p] = uint16_t(len << 12 | table.symbols[index]);
        }
    }
}

namespace {

inline uint32_t walk_limits(const uint32_t* lim, uint32_t b) {
    if (b < lim[8]) {
        if (b < lim[4]) return b < lim[2] ? (b < lim[1] ? 1 : 2) : (b < lim[3] ? 3 : 4);
        return b < lim[6] ? (b < lim[5] ? 5 : 6) : (b < lim[7] ? 7 : 8);
    }
    if (b < lim[12]) return b < lim[10] ? (b < lim[9] ? 9 : 10) : (b < lim[11] ? 11 : 12);
    return b < lim[14] ? (b < lim[13] ? 13 : 14) : 15;
}

inline uint32_t decode_peeked(const DecodeTable& table, uint32_t peek16, uint32_t& length) {
    uint32_t e = table.quick[peek16 >> (16 - RAR_QUICK_BITS)];
    if (e) {
        length = e >> 12;
        return e & 0xFFF;
    }
    uint32_t b = peek16 & 0xFFFE;
    uint32_t len = walk_limits(table.limit, b);
    length = len;
    uint32_t index = ((b - table.limit[len - 1]) >> (16 - len)) + table.first[len];
    if (index >= table.symbol_count) index = 0;
    return table.symbols[index];
}

}  // namespace

uint32_t rar_decode_peeked(const DecodeTable& table, uint32_t peek16, uint32_t* length) {
    return decode_peeked(table, peek16, *length);
}

uint32_t rar_decode_symbol(RarState& st, const DecodeTable& table) {
    uint32_t b = rar_peek16(st) & 0xFFFE;
    const uint32_t* lim = table.limit;
    uint32_t len = walk_limits(lim, b);
    rar_skip_bits(st, len);
    uint32_t index = ((b - lim[len - 1]) >> (16 - len)) + table.first[len];
    if (index >= table.symbol_count) index = 0;
    return table.symbols[index];
}

namespace {

uint32_t lit_fast_entry(uint32_t len, uint32_t s) {
    uint32_t extra = 0;
    if (s >= RAR_SYM_MATCH_FIRST)
        extra = g_rar_length_bits[s - RAR_SYM_MATCH_FIRST];
    else if (s >= RAR_SYM_SHORT_FIRST && s < RAR_SYM_NEW_TABLES)
        extra = g_rar_short_bits[s - RAR_SYM_SHORT_FIRST];
    return len | extra << 6 | s << 16;
}
uint32_t dist_fast_entry(uint32_t len, uint32_t d) {
    return len | uint32_t(g_rar_dist_bits[d]) << 5 | (g_rar_dist_base[d] + 1) << 10;
}
uint32_t replen_fast_entry(uint32_t len, uint32_t r) {
    return len | uint32_t(g_rar_length_bits[r]) << 5 | (g_rar_length_base[r] + 2) << 10;
}

// Every prefix whose peeks all decode to one code of at most RAR_FAST_BITS
// bits, found as rar_build_decode_table finds the quick entries.
template <class Make>
void fill_fast(const DecodeTable& table, FastTable& fast, Make make) {
    std::memset(fast.entry, 0, sizeof fast.entry);
    const uint32_t spare = 16 - RAR_FAST_BITS;
    for (uint32_t len = 1; len <= RAR_FAST_BITS; len++) {
        uint32_t lo = table.limit[len - 1], hi = table.limit[len];
        for (uint32_t p = (lo + (1u << spare) - 1) >> spare; p < (1u << RAR_FAST_BITS); p++) {
            uint32_t b = p << spare;
            if ((b | ((1u << spare) - 2)) >= hi) break;
            uint32_t index = ((b - lo) >> (16 - len)) + table.first[len];
            if (index >= table.symbol_count) index = 0;
            fast.entry[p] = make(len, table.symbols[index]);
        }
    }
}

}  // namespace

void rar_build_fast_tables(RarState& st) {
    fill_fast(st.lit_table, st.lit_fast, lit_fast_entry);
    fill_fast(st.dist_table, st.dist_fast, dist_fast_entry);
    fill_fast(st.replen_table, st.replen_fast, replen_fast_entry);
    // Two literals under one prefix. The second code's entry stands for all
    // the bits left after the first: a code of `len` bits fills a run of
    // peeks aligned to its length (the limits are multiples of its step), so
    // every prefix that shares its first `len` bits has the same entry.
    uint32_t* e = st.lit_fast.entry;
    const uint32_t mask = (1u << RAR_FAST_BITS) - 1;
    for (uint32_t p = 0; p <= mask; p++) {
        uint32_t first = e[p];
        uint32_t len1 = first & 31;
        if (!first || (first & RAR_FAST_PAIR) || (first >> 16) >= 256 || len1 >= RAR_FAST_BITS) continue;
        uint32_t second = e[(p << len1) & mask];
        // Earlier pairs in the table stand for their first literal here.
        if (second & RAR_FAST_PAIR) second = ((second >> 6) & 15) | (second & 0xFF0000);
        uint32_t len2 = second & 31;
        if (!second || (second >> 16) >= 256 || len2 > RAR_FAST_BITS - len1) continue;
        e[p] = (len1 + len2) | RAR_FAST_PAIR | len1 << 6 | (first & 0xFF0000) | (second >> 16) << 24;
    }
}

uint32_t rar_fast_lit_entry(const DecodeTable& table, uint64_t bits) {
    uint32_t len;
    uint32_t s = decode_peeked(table, uint32_t(bits >> 48), len);
    return lit_fast_entry(len, s);
}

uint32_t rar_fast_dist_entry(const DecodeTable& table, uint64_t bits) {
    uint32_t len;
    uint32_t d = decode_peeked(table, uint32_t(bits >> 48), len);
    return dist_fast_entry(len, d);
}

uint32_t rar_fast_replen_entry(const DecodeTable& table, uint64_t bits) {
    uint32_t len;
    uint32_t r = decode_peeked(table, uint32_t(bits >> 48), len);
    return replen_fast_entry(len, r);
}

void rar_reset_unpack_state(RarState& st, bool continues_solid) {
    st.inbuf_pos = 0;
    st.inbuf_bit = 0;
    if (continues_solid) {
        // A continuation as the first entry of a call builds on an empty
        // window, never on what an earlier call left there.
        if (st.window_stale && st.window) std::memset(st.window, 0, RAR_WINDOW_SIZE);
        st.window_stale = false;
        return;
    }
    // A fresh stream reads a zeroed window; the ring zeroes it before its
    // first use, while an entry decoded straight into its output never
    // needs it.
    st.window_stale = true;
    st.cur_channel = 0;
    st.cross_delta = 0;
    std::memset(st.channels, 0, sizeof st.channels);
    std::memset(st.recent_dist, 0, sizeof st.recent_dist);
    st.recent_idx = 0;
    st.last_dist = 0;
    st.last_len = 0;
    st.win_pos = 0;
    st.flush_pos = 0;
    std::memset(st.prev_lengths, 0, sizeof st.prev_lengths);
}

void rar_read_code_tables(RarState& st) {
    if (st.inbuf_pos > REFILL_TABLES) rar_fill_input(st);
    uint32_t b = rar_peek16(st);
    st.audio_mode = (b & 0x8000) != 0;
    if (!(b & 0x4000)) std::memset(st.prev_lengths, 0, sizeof st.prev_lengths);
    rar_skip_bits(st, 2);
    uint32_t size;
    if (st.audio_mode) {
        st.channel_count = int((b >> 12) & 3) + 1;
        if (st.cur_channel >= st.channel_count) st.cur_channel = 0;
        rar_skip_bits(st, 2);
        size = RAR_AUDIO_SYMBOLS * uint32_t(st.channel_count);
    } else {
        size = RAR_GENERAL_TABLE_SIZE;
    }
    unsigned char bit_lengths[RAR_LENGTH_SYMBOLS];
    for (uint32_t i = 0; i < RAR_LENGTH_SYMBOLS; i++) bit_lengths[i] = (unsigned char)get_bits(st, 4);
    rar_build_decode_table(bit_lengths, st.length_table, RAR_LENGTH_SYMBOLS);

    unsigned char lengths[RAR_MAX_TABLE_SIZE];
    uint32_t i = 0;
    while (i < size) {
        if (st.inbuf_pos > REFILL_LENGTH_SYMBOL) rar_fill_input(st);
        uint32_t s = rar_decode_symbol(st, st.length_table);
        if (s < 16) {
            lengths[i] = (unsigned char)((s + st.prev_lengths[i]) & 15);
            i++;
        } else if (s == 16) {
            // A repeat at position 0 has nothing before it: it repeats length 0.
            uint32_t n = get_bits(st, 2) + 3;
            for (; n && i < size; n--, i++) lengths[i] = i ? lengths[i - 1] : 0;
        } else {
            uint32_t n = s == 17 ? get_bits(st, 3) + 3 : get_bits(st, 7) + 11;
            for (; n && i < size; n--, i++) lengths[i] = 0;
        }
    }
    if (st.audio_mode) {
        for (int c = 0; c < st.channel_count; c++)
            rar_build_decode_table(lengths + c * RAR_AUDIO_SYMBOLS, st.audio_tables[c], RAR_AUDIO_SYMBOLS);
    } else {
        rar_build_decode_table(lengths, st.lit_table, RAR_LIT_SYMBOLS);
        rar_build_decode_table(lengths + RAR_LIT_SYMBOLS, st.dist_table, RAR_DIST_SYMBOLS);
        rar_build_decode_table(lengths + RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS, st.replen_table, RAR_REPLEN_SYMBOLS);
    }
    // Positions beyond this set keep what an earlier, larger set stored there.
    std::memcpy(st.prev_lengths, lengths, size);
}

void rar_read_trailing_tables(RarState& st) {
    if (st.inbuf_top < int32_t(st.inbuf_pos) + 5) return;
    if (st.audio_mode) {
        if (rar_decode_symbol(st, st.audio_tables[st.cur_channel & 3]) == RAR_SYM_AUDIO_NEW_TABLES) rar_read_code_tables(st);
    } else {
        if (rar_decode_symbol(st, st.lit_table) == RAR_SYM_NEW_TABLES) rar_read_code_tables(st);
    }
}

void rar_flush_window(RarState& st) {
    uint32_t from = st.flush_pos, to = st.win_pos;
    st.flush_pos = to;
    if (!st.found || !st.out || !st.out_size) return;
    uint32_t n = (to - from) & RAR_WINDOW_MASK;
    uint32_t have = *st.out_size;
    if (uint64_t(have) + n > st.unpacked_size) {
        st.to_produce = -1;
        return;
    }
    if (from <= to) {
        std::memcpy(st.out + have, st.window + from, n);
    } else {
        uint32_t tail = RAR_WINDOW_SIZE - from;
        std::memcpy(st.out + have, st.window + from, tail);
        std::memcpy(st.out + have + tail, st.window, to);
    }
    *st.out_size = have + n;
}

namespace {

// 64 bits of input from bit `bitpos` on, most significant first. Reads eight
// bytes where a peek reads three: the refill threshold keeps them inside the
// buffer and its zero pad.
inline uint64_t load_bits(const unsigned char* in, uint32_t bitpos) {
    uint64_t v;
    std::memcpy(&v, in + (bitpos >> 3), 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v << (bitpos & 7);
}

inline void copy8(unsigned char* to, const unsigned char* from) { std::memcpy(to, from, 8); }
inline void copy16(unsigned char* to, const unsigned char* from) { std::memcpy(to, from, 16); }

// The byte-by-byte ring copy, done in larger pieces where that cannot change
// a byte: each piece reads only bytes that the byte loop would already have
// written (or never writes).
inline uint32_t copy_in_window(unsigned char* w, uint32_t dst, uint32_t distance, uint32_t length) {
    uint32_t src = (dst - distance) & RAR_WINDOW_MASK;
    if (src + length <= RAR_WINDOW_SIZE && dst + length <= RAR_WINDOW_SIZE) {
        unsigned char* o = w + dst;
        const unsigned char* i = w + src;
        if (src > dst) {
            // Reading ahead of the writes: the byte loop is a move.
            std::memmove(o, i, length);
        } else if (dst - src >= length) {
            if (length >= 16) {
                for (uint32_t k = 0; k + 16 <= length; k += 16) copy16(o + k, i + k);
                copy16(o + length - 16, i + length - 16);
            } else if (length >= 8) {
                copy8(o, i);
                copy8(o + length - 8, i + length - 8);
            } else {
                for (uint32_t k = 0; k < length; k++) o[k] = i[k];
            }
        } else if (dst - src == 1) {
            std::memset(o, i[0], length);
        } else if (dst - src >= 8) {
            uint32_t k = 0;
            for (; k + 8 <= length; k += 8) copy8(o + k, i + k);
            for (; k < length; k++) o[k] = i[k];
        } else if (dst != src) {
            for (uint32_t k = 0; k < length; k++) o[k] = i[k];
        }
        return (dst + length) & RAR_WINDOW_MASK;
    }
    for (uint32_t k = 0; k < length; k++) {
        w[dst] = w[src];
        dst = (dst + 1) & RAR_WINDOW_MASK;
        src = (src + 1) & RAR_WINDOW_MASK;
    }
    return dst;
}

// What changes per symbol, held in locals while a loop runs and written back
// to the state around every call that reads or writes it (refill, flush, new
// tables) and at the end. `bits` holds the input from `bitpos` on, `avail` of
// them valid; a reload takes eight bytes from the buffer.
struct Cursor {
    uint32_t bitpos, win_pos, flush_pos;
    int64_t valid_bits;
    int32_t to_produce;
    uint64_t bits;
    uint32_t avail;

    void load(const RarState& st) {
        bitpos = st.inbuf_pos * 8 + st.inbuf_bit;
        valid_bits = int64_t(st.inbuf_valid) * 8;
        win_pos = st.win_pos & RAR_WINDOW_MASK;
        flush_pos = st.flush_pos;
        to_produce = st.to_produce;
        bits = 0;
        avail = 0;
    }
    void save(RarState& st) const {
        st.inbuf_pos = bitpos >> 3;
        st.inbuf_bit = bitpos & 7;
        st.win_pos = win_pos;
        st.to_produce = to_produce;
    }
    // The tests before each symbol; false when decoding has to stop (with
    // to_produce negative).
    bool ready(RarState& st) {
        if ((bitpos >> 3) > REFILL_MAIN) {
            save(st);
            rar_fill_input(st);
            load(st);
        }
        // Past the real end of the packed data the buffer holds stale bytes;
        // a sound stream never reaches them, so decoding them could only make
        // wrong bytes.
        if (int64_t(bitpos) > valid_bits) {
            to_produce = -1;
            return false;
        }
        if (flush_pos != win_pos && ((flush_pos - win_pos) & RAR_WINDOW_MASK) < 270) {
            save(st);
            rar_flush_window(st);
            load(st);
            if (to_produce < 0) return false;
        }
        return true;
    }
    void ensure(const unsigned char* in, uint32_t n) {
        if (avail < n) {
            bits = load_bits(in, bitpos);
            avail = 64 - (bitpos & 7);
        }
    }
    uint32_t take(uint32_t n) {
        if (!n) return 0;
        uint32_t v = uint32_t(bits >> (64 - n));
        bits <<= n;
        bitpos += n;
        avail -= n;
        return v;
    }
    uint32_t symbol(const DecodeTable& table) {
        uint32_t length;
        uint32_t s = decode_peeked(table, uint32_t(bits >> 48), length);
        bits <<= length;
        bitpos += length;
        avail -= length;
        return s;
    }
};

// General mode until the entry is done, decoding stops, or new tables switch
// to multimedia mode.
void decode_general_run(RarState& st) {
    unsigned char* const w = st.window;
    const unsigned char* const in = st.inbuf;
    Cursor c;
    c.load(st);
    uint32_t recent[4];
    std::memcpy(recent, st.recent_dist, sizeof recent);
    uint32_t recent_idx = st.recent_idx, last_dist = st.last_dist, last_len = st.last_len;
    auto match = [&](uint32_t distance, uint32_t length) {
        recent[recent_idx & 3] = distance;
        recent_idx++;
        last_dist = distance;
        last_len = length;
        c.to_produce -= int32_t(length);
        c.win_pos = copy_in_window(w, c.win_pos, distance, length);
    };
    while (c.to_produce > 0 && c.ready(st)) {
        c.ensure(in, 15);
        uint32_t s = c.symbol(st.lit_table);
        if (s < 256) {
            w[c.win_pos] = (unsigned char)s;
            c.win_pos = (c.win_pos + 1) & RAR_WINDOW_MASK;
            c.to_produce--;
            continue;
        }
        // A match reads at most 5 + 15 + 16 more bits.
        c.ensure(in, 36);
        if (s >= RAR_SYM_MATCH_FIRST) {
            uint32_t k = s - RAR_SYM_MATCH_FIRST;
            uint32_t length = g_rar_length_base[k] + 3 + c.take(g_rar_length_bits[k]);
            uint32_t d = c.symbol(st.dist_table);
            uint32_t distance = g_rar_dist_base[d] + 1 + c.take(g_rar_dist_bits[d]);
            match(distance, length + rar_far_length_bonus(distance));
        } else if (s == RAR_SYM_NEW_TABLES) {
            c.save(st);
            rar_read_code_tables(st);
            c.load(st);
            if (st.audio_mode) break;
        } else if (s == RAR_SYM_REPEAT_LAST) {
            match(last_dist, last_len);
        } else if (s < RAR_SYM_SHORT_FIRST) {
            uint32_t distance = recent[(recent_idx - (s - RAR_SYM_REPEAT_LAST)) & 3];
            uint32_t r = c.symbol(st.replen_table);
            uint32_t length = g_rar_length_base[r] + 2 + c.take(g_rar_length_bits[r]);
            match(distance, length + rar_recent_length_bonus(distance));
        } else {
            uint32_t k = s - RAR_SYM_SHORT_FIRST;
            uint32_t distance = g_rar_short_base[k] + 1 + c.take(g_rar_short_bits[k]);
            match(distance, 2);
        }
    }
    c.save(st);
    std::memcpy(st.recent_dist, recent, sizeof recent);
    st.recent_idx = recent_idx;
    st.last_dist = last_dist;
    st.last_len = last_len;
}

// Multimedia mode until the entry is done, decoding stops, or new tables
// switch to general mode.
void decode_audio_run(RarState& st) {
    unsigned char* const w = st.window;
    const unsigned char* const in = st.inbuf;
    Cursor c;
    c.load(st);
    int channel_count = st.channel_count, cur = st.cur_channel;
    int32_t cross_delta = st.cross_delta;
    while (c.to_produce > 0 && c.ready(st)) {
        c.ensure(in, 15);
        uint32_t s = c.symbol(st.audio_tables[cur & 3]);
        if (s == RAR_SYM_AUDIO_NEW_TABLES) {
            c.save(st);
            st.cur_channel = cur;
            rar_read_code_tables(st);
            c.load(st);
            cur = st.cur_channel;
            channel_count = st.channel_count;
            if (!st.audio_mode) break;
            continue;
        }
        w[c.win_pos] = rar_audio_decode(st.channels[cur & 3], cross_delta, s);
        c.win_pos = (c.win_pos + 1) & RAR_WINDOW_MASK;
        if (++cur >= channel_count) cur = 0;
        c.to_produce--;
    }
    c.save(st);
    st.cur_channel = cur;
    st.cross_delta = cross_delta;
}

// --- Straight into the output ---------------------------------------------
//
// The wanted entry, when it starts a stream afresh and its output buffer has
// RAR_OUT_SLACK spare bytes behind it, is decoded straight into that buffer,
// in either mode: no ring to wrap, no flush, and match copies in whole
// 16-byte pieces that may spill into bytes not yet written, which nothing
// has read. A fresh window holds zeros, so a match reaching back before the
// entry's start reads zeros here too; the ring never holds more than
// RAR_WINDOW_SIZE bytes back, and no distance reaches further. The window
// itself is neither cleared nor filled: the wanted entry is the last that a
// call decodes.

inline void copy_forward(unsigned char* o, const unsigned char* i, uint32_t distance, uint32_t length) {
    if (distance >= 16) {
        for (uint32_t k = 0; k < length; k += 16) copy16(o + k, i + k);
    } else if (distance >= 8) {
        for (uint32_t k = 0; k < length; k += 8) copy8(o + k, i + k);
    } else if (distance == 1) {
        std::memset(o, i[0], length);
    } else {
        for (uint32_t k = 0; k < length; k++) o[k] = i[k];
    }
}

// The highest bit position at which a symbol may start without the tests
// that stop the fast loop: no refill due, and the bits of a literal pair (at
// most RAR_FAST_BITS) all lie before the end of the real packed data, as the
// test before each symbol of the ring's loop demands.
inline int64_t fast_limit(const Cursor& c) {
    int64_t refill = int64_t(REFILL_MAIN) * 8 + 7;
    int64_t valid = c.valid_bits - RAR_FAST_BITS;
    return refill < valid ? refill : valid;
}

// The `n` bits after the first `skip` of `bits` (skip + n <= 63).
inline uint32_t bits_after(uint64_t bits, uint32_t skip, uint32_t n) {
    return uint32_t(((bits << skip) >> 1) >> (63 - n));
}

// The input bits of the straight loop, most significant first: `bits` holds
// `avail` of them from bit `bitpos` on, and `next` is the byte after them.
// A refill is branch-free: it ors in the next eight bytes behind what it
// holds and counts the whole bytes that fitted, so the bits are never fewer
// than 57 after one, more than the largest symbol (a match: 15 + 5 + 15 + 16
// bits) reads. The next main-table lookup is made before the refill whenever
// the bits left already decide it, so that it never waits for the load.
struct BitWord {
    uint64_t bits;
    uint32_t avail, next;

    void reload(const unsigned char* in, uint32_t bitpos) {
        bits = load_bits(in, bitpos);
        avail = 64 - (bitpos & 7);
        next = (bitpos >> 3) + 8;
    }
    void refill(const unsigned char* in) {
        uint64_t w;
        std::memcpy(&w, in + next, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        w = __builtin_bswap64(w);
#endif
        // avail is at least 5 here (57 less a match's 51 bits) and at most
        // 64: the shift stays in range either way.
        bits |= (w >> 1) >> (avail - 1);
        uint32_t n = (64 - avail) >> 3;
        next += n;
        avail += n * 8;
    }
    void skip(uint32_t n) {
        bits <<= n;
        avail -= n;
    }
};

// Returns false when decoding has to stop with the entry cut short. The
// refill threshold keeps every load (at most 16 bytes past the bit
// position) inside the buffer.
bool decode_general_direct(RarState& st, unsigned char* out, uint32_t& done, uint32_t size) {
    const unsigned char* const in = st.inbuf;
    // A local copy: stores through `out` could otherwise alias it.
    uint32_t pos = done;
    Cursor c;
    c.load(st);
    uint32_t recent[4];
    std::memcpy(recent, st.recent_dist, sizeof recent);
    uint32_t recent_idx = st.recent_idx, last_dist = st.last_dist, last_len = st.last_len;
    const uint32_t* lit = st.lit_fast.entry;
    const uint32_t* dist = st.dist_fast.entry;
    const uint32_t* replen = st.replen_fast.entry;
    const uint32_t shift = 64 - RAR_FAST_BITS;
    int64_t limit = fast_limit(c);
    BitWord w;
    w.reload(in, c.bitpos);
    uint32_t e = lit[w.bits >> shift];
    bool sound = true;
    while (pos < size) {
        // Pairs only where both symbols pass the tests before them.
        bool pairs = true;
        if (int64_t(c.bitpos) > limit) {
            if ((c.bitpos >> 3) > REFILL_MAIN) {
                c.save(st);
                rar_fill_input(st);
                c.load(st);
                limit = fast_limit(c);
                w.reload(in, c.bitpos);
                e = lit[w.bits >> shift];
            }
            if (int64_t(c.bitpos) > c.valid_bits) {
                sound = false;
                break;
            }
            pairs = int64_t(c.bitpos) <= limit;
        }
        if (e & RAR_FAST_PAIR) {
            if (pairs && size - pos >= 2) {
                out[pos] = (unsigned char)(e >> 16);
                out[pos + 1] = (unsigned char)(e >> 24);
                pos += 2;
                uint32_t len = e & 31;
                c.bitpos += len;
                w.skip(len);
                e = lit[w.bits >> shift];
                w.refill(in);
                continue;
            }
            // The first literal alone.
            e = ((e >> 6) & 15) | (e & 0xFF0000);
        } else if (!e) {
            e = rar_fast_lit_entry(st.lit_table, w.bits);
        }
        uint32_t len = e & 31, s = (e >> 16) & 0x1FF;
        if (s < 256) {
            out[pos++] = (unsigned char)s;
            c.bitpos += len;
            w.skip(len);
            e = lit[w.bits >> shift];
            w.refill(in);
            continue;
        }
        uint32_t xb = (e >> 6) & 31;
        uint32_t extra = bits_after(w.bits, len, xb);
        w.skip(len + xb);
        c.bitpos += len + xb;
        uint32_t distance, length;
        if (s >= RAR_SYM_MATCH_FIRST) {
            length = g_rar_length_base[s - RAR_SYM_MATCH_FIRST] + 3 + extra;
            uint32_t d = dist[w.bits >> shift];
            if (!d) d = rar_fast_dist_entry(st.dist_table, w.bits);
            uint32_t dl = d & 31, dxb = (d >> 5) & 31;
            distance = (d >> 10) + bits_after(w.bits, dl, dxb);
            w.skip(dl + dxb);
            c.bitpos += dl + dxb;
            length += rar_far_length_bonus(distance);
        } else if (s == RAR_SYM_NEW_TABLES) {
            c.save(st);
            rar_read_code_tables(st);
            c.load(st);
            if (st.audio_mode) break;
            rar_build_fast_tables(st);
            limit = fast_limit(c);
            w.reload(in, c.bitpos);
            e = lit[w.bits >> shift];
            continue;
        } else if (s == RAR_SYM_REPEAT_LAST) {
            distance = last_dist;
            length = last_len;
        } else if (s < RAR_SYM_SHORT_FIRST) {
            distance = recent[(recent_idx - (s - RAR_SYM_REPEAT_LAST)) & 3];
            uint32_t r = replen[w.bits >> shift];
            if (!r) r = rar_fast_replen_entry(st.replen_table, w.bits);
            uint32_t rl = r & 31, rxb = (r >> 5) & 31;
            length = (r >> 10) + bits_after(w.bits, rl, rxb);
            w.skip(rl + rxb);
            c.bitpos += rl + rxb;
            length += rar_recent_length_bonus(distance);
        } else {
            distance = g_rar_short_base[s - RAR_SYM_SHORT_FIRST] + 1 + extra;
            length = 2;
        }
        w.refill(in);
        e = lit[w.bits >> shift];
        recent[recent_idx & 3] = distance;
        recent_idx++;
        last_dist = distance;
        last_len = length;
        if (length > size - pos) {
            // Past the entry's end: the ring's flush would refuse it.
            sound = false;
            break;
        }
        if (distance <= pos) {
            copy_forward(out + pos, out + pos - distance, distance, length);
        } else {
            for (uint32_t k = 0; k < length; k++) out[pos + k] = pos + k >= distance ? out[pos + k - distance] : 0;
        }
        pos += length;
    }
    c.save(st);
    std::memcpy(st.recent_dist, recent, sizeof recent);
    st.recent_idx = recent_idx;
    st.last_dist = last_dist;
    st.last_len = last_len;
    done = pos;
    return sound;
}

// Whole rounds of the `N` channels, from channel 0, while every symbol of a
// round is sure to pass the tests before it: no refill due and within the
// real packed data (a round reads at most 4 * 15 bits). Each channel's state
// and table then sit at a fixed place. Returns the channel to go on with;
// `tables` tells that a round stopped at the new-tables symbol, read.
template <int N>
int audio_rounds(RarState& st, Cursor& c, unsigned char* out, uint32_t& pos, uint32_t size, int32_t& cross_delta,
                 bool& tables) {
    const unsigned char* const in = st.inbuf;
    int64_t refill = int64_t(REFILL_MAIN) * 8 + 7, valid = c.valid_bits;
    const int64_t limit = (refill < valid ? refill : valid) - 4 * 15;
    while (size - pos >= uint32_t(N) && int64_t(c.bitpos) <= limit) {
        for (int k = 0; k < N; k++) {
            c.ensure(in, 15);
            uint32_t s = c.symbol(st.audio_tables[k]);
            if (s == RAR_SYM_AUDIO_NEW_TABLES) {
                tables = true;
                return k;
            }
            out[pos++] = rar_audio_decode(st.channels[k], cross_delta, s);
        }
    }
    return 0;
}

// Multimedia mode straight into the output, until the entry is done,
// decoding stops (false), or new tables switch to general mode.
bool decode_audio_direct(RarState& st, unsigned char* out, uint32_t& done, uint32_t size) {
    const unsigned char* const in = st.inbuf;
    uint32_t pos = done;
    Cursor c;
    c.load(st);
    int channel_count = st.channel_count, cur = st.cur_channel;
    int32_t cross_delta = st.cross_delta;
    bool sound = true;
    while (pos < size) {
        bool tables = false;
        if (cur == 0) {
            switch (channel_count) {
                case 1: cur = audio_rounds<1>(st, c, out, pos, size, cross_delta, tables); break;
                case 2: cur = audio_rounds<2>(st, c, out, pos, size, cross_delta, tables); break;
                case 3: cur = audio_rounds<3>(st, c, out, pos, size, cross_delta, tables); break;
                default: cur = audio_rounds<4>(st, c, out, pos, size, cross_delta, tables); break;
            }
            if (!tables && pos == size) break;
        }
        if (!tables) {
            if ((c.bitpos >> 3) > REFILL_MAIN) {
                c.save(st);
                rar_fill_input(st);
                c.load(st);
            }
            if (int64_t(c.bitpos) > c.valid_bits) {
                sound = false;
                break;
            }
            c.ensure(in, 15);
            uint32_t s = c.symbol(st.audio_tables[cur & 3]);
            if (s != RAR_SYM_AUDIO_NEW_TABLES) {
                out[pos++] = rar_audio_decode(st.channels[cur & 3], cross_delta, s);
                if (++cur >= channel_count) cur = 0;
                continue;
            }
        }
        c.save(st);
        st.cur_channel = cur;
        rar_read_code_tables(st);
        c.load(st);
        cur = st.cur_channel;
        channel_count = st.channel_count;
        if (!st.audio_mode) break;
    }
    c.save(st);
    st.cur_channel = cur;
    st.cross_delta = cross_delta;
    done = pos;
    return sound;
}

// The window as the ring would have left it after `size` bytes decoded
// straight into `out` from a fresh stream: what an entry continuing the
// stream reads.
void keep_in_window(RarState& st, const unsigned char* out, uint32_t size) {
    if (size < RAR_WINDOW_SIZE) {
        std::memcpy(st.window, out, size);
        std::memset(st.window + size, 0, RAR_WINDOW_SIZE - size);
    } else {
        const uint32_t from = size - RAR_WINDOW_SIZE, split = from & RAR_WINDOW_MASK;
        std::memcpy(st.window + split, out + from, RAR_WINDOW_SIZE - split);
        std::memcpy(st.window, out + from + (RAR_WINDOW_SIZE - split), split);
    }
    st.window_stale = false;
}

// Decodes what it can of the entry straight into the output, then hands the
// rest (if any) to the ring. Entry state as rar_unpack sets it up, with a
// fresh window.
void decode_entry_direct(RarState& st) {
    uint32_t have = *st.out_size;
    uint32_t size = st.unpacked_size - have;
    unsigned char* out = st.out + have;
    uint32_t pos = 0;
    bool sound = true;
    while (pos < size) {
        bool audio = st.audio_mode;
        if (audio) {
            sound = decode_audio_direct(st, out, pos, size);
        } else {
            rar_build_fast_tables(st);
            sound = decode_general_direct(st, out, pos, size);
        }
        // A run ends with bytes still to make and decoding sound only when
        // new tables change the mode.
        if (!sound || st.audio_mode == audio) break;
    }
    // Unless later entries go on with the stream, nothing reads the window
    // after this entry (a new call starts from a zeroed window), so its
    // bytes are not copied there; the window stays marked stale, and the
    // positions are the ring's.
    st.win_pos = pos & RAR_WINDOW_MASK;
    st.flush_pos = st.win_pos;
    if (st.stream_continues) keep_in_window(st, st.out, have + pos);
    *st.out_size = have + pos;
    st.to_produce = sound ? int32_t(size - pos) : -1;
}

void decode_entry(RarState& st) {
    while (st.to_produce > 0) {
        if (st.window_stale && st.window) {
            std::memset(st.window, 0, RAR_WINDOW_SIZE);
            st.window_stale = false;
        }
        bool audio = st.audio_mode;
        if (audio)
            decode_audio_run(st);
        else
            decode_general_run(st);
        // A run ends with bytes still to make only when new tables change
        // the mode.
        if (st.audio_mode == audio) break;
    }
}

}  // namespace

void rar_unpack(RarState& st, bool continues) {
    rar_reset_unpack_state(st, continues);
    uint32_t got = rar_read_packed(st, st.inbuf, RAR_INBUF_SIZE);
    st.inbuf_top = int32_t(got);
    st.inbuf_valid = int32_t(got);
    st.inbuf_pos = 0;
    st.inbuf_bit = 0;
    if (!continues) rar_read_code_tables(st);

    st.to_produce = int32_t(st.unpacked_size);
    if (st.found && st.out && st.out_has_slack && !continues && st.to_produce > 0)
        decode_entry_direct(st);
    decode_entry(st);
    rar_read_trailing_tables(st);
    if (st.found) rar_flush_window(st);
    st.flush_pos = st.win_pos;
}

bool rar_alloc_window(RarState& st) {
    if (!st.window) {
        st.window = static_cast<unsigned char*>(std::calloc(RAR_WINDOW_SIZE, 1));
        st.window_stale = false;
    }
    return st.window != nullptr;
}

void rar_free_window(RarState& st) {
    std::free(st.window);
    st.window = nullptr;
    st.window_stale = false;
}

RarState::~RarState() {
    rar_walk_close_with(*this);
    rar_free_window(*this);
}

int rar_unpack_memory(RarState& st, const unsigned char* packed, uint32_t packed_size, unsigned char* out,
                      uint32_t unpacked_size, bool continues_solid) {
    if (!st.window || unpacked_size > 0x7FFFFFFFu) return 0;
    uint32_t delivered = 0;
    static const unsigned char nothing[1] = {0};
    st.packed_mem = packed ? packed : nothing;
    st.packed_left = packed ? packed_size : 0;
    st.encryption_version = 0;
    st.found = out != nullptr;
    st.out = out;
    st.out_has_slack = false;
    st.out_size = &delivered;
    st.unpacked_size = unpacked_size;
    rar_unpack(st, continues_solid);
    st.packed_mem = nullptr;
    st.out = nullptr;
    st.out_size = nullptr;
    if (!out) return 1;
    return delivered == unpacked_size ? 1 : 0;
}

unsigned char rar_decode_audio_byte(RarState& st, uint32_t s) {
    return rar_audio_decode(st.channels[st.cur_channel & 3], st.cross_delta, s);
}
