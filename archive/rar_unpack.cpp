// The RAR 2.0 decompressor: canonical Huffman codes read most significant bit
// first, LZ matches into a 1 MiB ring window, and the multimedia block mode
// (the predictor itself is in rar_audio.cpp).
//
// Bounds are kept by construction rather than by a test per bit: the bit
// reader refills whenever its position passes a threshold chosen so that the
// largest thing decoded before the next test (a match: two codes and 21 extra
// bits; or one code-length symbol with its 7 extra bits) plus the three bytes
// a peek reads still lie inside the 8192-byte buffer, and a refill keeps the
// last 32 bytes. Window positions are always masked. The output is written only
// by the flush, which refuses to go past the entry's size.
#include <cstdlib>
#include <cstring>

#include "archive/rar_internal.h"

const unsigned char g_rar_length_bits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                             2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint32_t g_rar_length_base[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                        24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const unsigned char g_rar_dist_bits[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                           7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                                           15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const uint32_t g_rar_dist_base[48] = {0,      1,      2,      3,      4,      6,      8,      12,     16,     24,
                                      32,     48,     64,     96,     128,    192,    256,    384,    512,    768,
                                      1024,   1536,   2048,   3072,   4096,   6144,   8192,   12288,  16384,  24576,
                                      32768,  49152,  65536,  98304,  131072, 196608, 262144, 327680, 393216, 458752,
                                      524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
const unsigned char g_rar_short_bits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
const uint32_t g_rar_short_base[8] = {0, 4, 8, 16, 32, 64, 128, 192};

namespace {

// Refill thresholds (see the file comment).
const uint32_t REFILL_MAIN = 8162;
const uint32_t REFILL_TABLES = 8167;
const uint32_t REFILL_LENGTH_SYMBOL = 8187;
const uint32_t KEEP_BYTES = 32;

inline uint32_t get_bits(RarState& st, uint32_t n) {
    uint32_t v = rar_peek16(st) >> (16 - n);
    rar_skip_bits(st, n);
    return v;
}

// Past the real end of the packed data the buffer holds stale bytes; a sound
// stream never reaches them, so decoding them could only make wrong bytes.
inline bool input_overrun(const RarState& st) {
    return int64_t(st.inbuf_pos) * 8 + st.inbuf_bit > int64_t(st.inbuf_valid) * 8;
}

void copy_match(RarState& st, uint32_t distance, uint32_t length) {
    st.recent_dist[st.recent_idx & 3] = distance;
    st.recent_idx++;
    st.last_dist = distance;
    st.last_len = length;
    st.to_produce -= int32_t(length);
    unsigned char* w = st.window;
    uint32_t dst = st.win_pos;
    uint32_t src = (dst - distance) & RAR_WINDOW_MASK;
    // The ring only sees the distance modulo its size; when that is at least
    // the length and neither end wraps, the byte loop below reads nothing it
    // wrote itself, so one move gives the same bytes.
    if ((distance & RAR_WINDOW_MASK) >= length && src + length <= RAR_WINDOW_SIZE && dst + length <= RAR_WINDOW_SIZE) {
        std::memmove(w + dst, w + src, length);
        st.win_pos = (dst + length) & RAR_WINDOW_MASK;
        return;
    }
    for (uint32_t i = 0; i < length; i++) {
        w[dst] = w[src];
        dst = (dst + 1) & RAR_WINDOW_MASK;
        src = (src + 1) & RAR_WINDOW_MASK;
    }
    st.win_pos = dst;
}

void decode_general(RarState& st) {
    uint32_t s = rar_decode_symbol(st, st.lit_table);
    if (s < 256) {
        st.window[st.win_pos] = (unsigned char)s;
        st.win_pos = (st.win_pos + 1) & RAR_WINDOW_MASK;
        st.to_produce--;
    } else if (s >= 270) {
        uint32_t k = s - 270;
        uint32_t length = g_rar_length_base[k] + 3;
        if (g_rar_length_bits[k]) length += get_bits(st, g_rar_length_bits[k]);
        uint32_t d = rar_decode_symbol(st, st.dist_table);
        uint32_t distance = g_rar_dist_base[d] + 1;
        if (g_rar_dist_bits[d]) distance += get_bits(st, g_rar_dist_bits[d]);
        if (distance >= 0x2000) length++;
        if (distance >= 0x40000) length++;
        copy_match(st, distance, length);
    } else if (s == 269) {
        rar_read_code_tables(st);
    } else if (s == 256) {
        copy_match(st, st.last_dist, st.last_len);
    } else if (s < 261) {
        uint32_t distance = st.recent_dist[(st.recent_idx - (s - 256)) & 3];
        uint32_t r = rar_decode_symbol(st, st.replen_table);
        uint32_t length = g_rar_length_base[r] + 2;
        if (g_rar_length_bits[r]) length += get_bits(st, g_rar_length_bits[r]);
        if (distance >= 0x101) length++;
        if (distance >= 0x2000) length++;
        if (distance >= 0x40000) length++;
        copy_match(st, distance, length);
    } else {
        uint32_t k = s - 261;
        uint32_t distance = g_rar_short_base[k] + 1 + get_bits(st, g_rar_short_bits[k]);
        copy_match(st, distance, 2);
    }
}

void decode_audio(RarState& st) {
    uint32_t s = rar_decode_symbol(st, st.audio_tables[st.cur_channel & 3]);
    if (s == 256) {
        rar_read_code_tables(st);
        return;
    }
    st.window[st.win_pos] = rar_decode_audio_byte(st, s);
    st.win_pos = (st.win_pos + 1) & RAR_WINDOW_MASK;
    if (++st.cur_channel >= st.channel_count) st.cur_channel = 0;
    st.to_produce--;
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
}

uint32_t rar_decode_symbol(RarState& st, const DecodeTable& table) {
    uint32_t b = rar_peek16(st) & 0xFFFE;
    const uint32_t* lim = table.limit;
    uint32_t len;
    if (b < lim[8]) {
        if (b < lim[4])
            len = b < lim[2] ? (b < lim[1] ? 1 : 2) : (b < lim[3] ? 3 : 4);
        else
            len = b < lim[6] ? (b < lim[5] ? 5 : 6) : (b < lim[7] ? 7 : 8);
    } else {
        if (b < lim[12])
            len = b < lim[10] ? (b < lim[9] ? 9 : 10) : (b < lim[11] ? 11 : 12);
        else
            len = b < lim[14] ? (b < lim[13] ? 13 : 14) : 15;
    }
    rar_skip_bits(st, len);
    uint32_t index = ((b - lim[len - 1]) >> (16 - len)) + table.first[len];
    if (index >= table.symbol_count) index = 0;
    return table.symbols[index];
}

void rar_fill_input(RarState& st) {
    std::memcpy(st.inbuf, st.inbuf + RAR_INBUF_SIZE - KEEP_BYTES, KEEP_BYTES);
    st.inbuf_pos &= KEEP_BYTES - 1;
    int32_t kept = st.inbuf_valid - int32_t(RAR_INBUF_SIZE - KEEP_BYTES);
    if (kept < 0) kept = 0;
    uint32_t got = rar_read_packed(st, st.inbuf + KEEP_BYTES, RAR_INBUF_SIZE - KEEP_BYTES);
    if (got) {
        st.inbuf_top = int32_t(got + KEEP_BYTES);
        st.inbuf_valid = st.inbuf_top;
    } else {
        st.inbuf_top = int32_t(st.inbuf_pos);
        st.inbuf_valid = kept;
    }
}

void rar_reset_unpack_state(RarState& st, bool continues_solid) {
    st.inbuf_pos = 0;
    st.inbuf_bit = 0;
    if (continues_solid) return;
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
    if (st.window) std::memset(st.window, 0, RAR_WINDOW_SIZE);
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
        if (rar_decode_symbol(st, st.audio_tables[st.cur_channel & 3]) == 256) rar_read_code_tables(st);
    } else {
        if (rar_decode_symbol(st, st.lit_table) == 269) rar_read_code_tables(st);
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

void rar_unpack(RarState& st) {
    bool continues = (st.file.flags & RAR_HEAD_SOLID) != 0;
    rar_reset_unpack_state(st, continues);
    uint32_t got = rar_read_packed(st, st.inbuf, RAR_INBUF_SIZE);
    st.inbuf_top = int32_t(got);
    st.inbuf_valid = int32_t(got);
    st.inbuf_pos = 0;
    st.inbuf_bit = 0;
    if (!continues) rar_read_code_tables(st);

    st.to_produce = int32_t(st.unpacked_size);
    while (st.to_produce > 0) {
        st.win_pos &= RAR_WINDOW_MASK;
        if (st.inbuf_pos > REFILL_MAIN) rar_fill_input(st);
        if (input_overrun(st)) {
            st.to_produce = -1;
            break;
        }
        if (st.flush_pos != st.win_pos && ((st.flush_pos - st.win_pos) & RAR_WINDOW_MASK) < 270) {
            rar_flush_window(st);
            if (st.to_produce < 0) break;
        }
        if (st.audio_mode)
            decode_audio(st);
        else
            decode_general(st);
    }
    rar_read_trailing_tables(st);
    if (st.found) rar_flush_window(st);
    st.flush_pos = st.win_pos;
}

bool rar_alloc_window(RarState& st) {
    if (!st.window) st.window = static_cast<unsigned char*>(std::calloc(RAR_WINDOW_SIZE, 1));
    return st.window != nullptr;
}

void rar_free_window(RarState& st) {
    std::free(st.window);
    st.window = nullptr;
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
    st.out_size = &delivered;
    st.unpacked_size = unpacked_size;
    st.file.flags = continues_solid ? RAR_HEAD_SOLID : 0;
    rar_unpack(st);
    st.packed_mem = nullptr;
    st.out = nullptr;
    st.out_size = nullptr;
    if (!out) return 1;
    return delivered == unpacked_size ? 1 : 0;
}
