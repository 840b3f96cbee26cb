// The RAR 1.5 decoder (see rar15.h). Every code is read from 16 peeked bits
// by one number decoder over a table of boundaries; what the number means
// (a rank in an adaptive table, a length, a distance's high part) depends on
// the running averages that pick the table.
//
// Bounds by construction: window positions are masked; table positions come
// from codes of at most 256 values, and the one place where 256 would index
// past a table (the flag table) refuses it; the input is refilled before an
// operation whenever fewer than 64 bytes are left, and one operation reads at
// most 6 bytes and peeks 3 past that, inside the zero pad.
#include <cstring>
#include <memory>
#include <new>

#include "archive/rar15.h"

namespace {

// A code set of the number decoder: the start length, the boundaries (each
// one passed makes the code one bit longer) and the first value of each
// length. Every boundary list ends in 0xFFFF, above any peek it is compared
// with, so the walk stops inside it; no code is longer than 12 bits.
struct NumCode {
    uint32_t start;
    uint16_t dec[11];
    uint16_t pos[13];
};

const NumCode L1 = {2,
                    {0x8000, 0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF200, 0xFFFF},
                    {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32}};
const NumCode L2 = {3,
                    {0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF240, 0xFFFF},
                    {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36}};
const NumCode HF0 = {4,
                     {0x8000, 0xC000, 0xE000, 0xF200, 0xF200, 0xF200, 0xF200, 0xF200, 0xFFFF},
                     {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33}};
const NumCode HF1 = {5,
                     {0x2000, 0xC000, 0xE000, 0xF000, 0xF200, 0xF200, 0xF7E0, 0xFFFF},
                     {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127}};
const NumCode HF2 = {5,
                     {0x1000, 0x2400, 0x8000, 0xC000, 0xFA00, 0xFFFF, 0xFFFF, 0xFFFF},
                     {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0}};
const NumCode HF3 = {6,
                     {0x0800, 0x2400, 0xEE00, 0xFE80, 0xFFFF, 0xFFFF, 0xFFFF},
                     {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0}};
const NumCode HF4 = {8, {0xFF00, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0}};

// The short match codes: code k is the first Len[k] bits of Xor[k]. The
// entry marked 0 here is Buf60 + 3 bits long (3 or 4).
const unsigned char short_len1[15] = {1, 0, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4};
const unsigned char short_xor1[15] = {0x00, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0};
const unsigned char short_len2[15] = {2, 3, 3, 0, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4};
const unsigned char short_xor2[15] = {0x00, 0x40, 0x60, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFC, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0};

// Far beyond any window position: a copy from it is made of zeros.
const uint32_t NO_DISTANCE = 0xFFFFFFFFu;

// --- Input -------------------------------------------------------------

void fill_input(Rar15State& st) {
    uint32_t keep = st.in_top > st.in_pos ? st.in_top - st.in_pos : 0;
    std::memmove(st.in, st.in + st.in_pos, keep);
    st.in_pos = 0;
    st.in_top = keep;
    while (!st.in_done && st.in_top < RAR15_IN_SIZE) {
        uint32_t got = st.source(st.source_context, st.in + st.in_top, RAR15_IN_SIZE - st.in_top);
        if (got > RAR15_IN_SIZE - st.in_top) got = 0;  // a source that overran has nothing more to give
        if (!got) st.in_done = true;
        st.in_top += got;
    }
    // The last operation's peeks read zeros behind the packed data.
    std::memset(st.in + st.in_top, 0, RAR15_IN_SIZE + RAR15_IN_PAD - st.in_top);
}

inline uint32_t peek16(const Rar15State& st) {
    const unsigned char* p = st.in + st.in_pos;
    uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (v >> (8 - st.in_bit)) & 0xFFFF;
}

inline void skip(Rar15State& st, uint32_t n) {
    uint32_t t = st.in_bit + n;
    st.in_pos += t >> 3;
    st.in_bit = t & 7;
}

inline uint32_t decode_num(Rar15State& st, uint32_t num, const NumCode& code) {
    uint32_t v = num & 0xFFF0;
    uint32_t i = 0;
    while (code.dec[i] <= v) i++;
    uint32_t n = code.start + i;
    skip(st, n);
    uint32_t base = i ? code.dec[i - 1] : 0;
    return ((v - base) >> (16 - n)) + code.pos[n];
}

// --- Adaptive tables ---------------------------------------------------

// Ranks start again from position: eight groups of 32, highest first.
void corr_huff(uint16_t* table, uint16_t* place) {
    for (uint32_t k = 0; k < 256; k++) table[k] = uint16_t((table[k] & 0xFF00) | (7 - (k >> 5)));
    std::memset(place, 0, 256 * sizeof *place);
    for (uint32_t r = 0; r < 7; r++) place[r] = uint16_t((7 - r) * 32);
}

// Raises the rank of the entry at `p` and moves it to the front of its old
// rank's group (the entries stay sorted by rank); returns it, new rank and
// all. `limit` is the highest rank kept: past it the ranks start again.
inline uint32_t promote(uint16_t* table, uint16_t* place, uint32_t p, uint32_t limit) {
    for (;;) {
        uint32_t e = table[p];
        uint32_t q = place[e & 0xFF]++;  // the group begins at or before p
        e++;
        if ((e & 0xFF) > limit || (e & 0xFF) == 0) {
            corr_huff(table, place);
            continue;
        }
        table[p] = table[q];
        table[q] = uint16_t(e);
        return e;
    }
}

void init_huff(Rar15State& st) {
    for (uint32_t i = 0; i < 256; i++) {
        st.literals[i] = uint16_t(i << 8);
        st.distances[i] = uint16_t(i << 8);
        st.short_distances[i] = uint16_t(i);
        st.flags[i] = uint16_t(((256 - i) & 0xFF) << 8);
    }
    std::memset(st.literal_place, 0, sizeof st.literal_place);
    std::memset(st.distance_place, 0, sizeof st.distance_place);
    std::memset(st.flag_place, 0, sizeof st.flag_place);
    corr_huff(st.distances, st.distance_place);
}

void reset_stream(Rar15State& st) {
    init_huff(st);
    st.avr_plc = 0x3500;
    st.avr_plc_b = st.avr_ln1 = st.avr_ln2 = st.avr_ln3 = 0;
    st.max_dist3 = 0x2001;
    st.nhfb = st.nlzb = 0x80;
    st.num_huf = 0;
    st.buf60 = 0;
    for (uint32_t& d : st.old_dist) d = NO_DISTANCE;
    st.old_dist_ptr = 0;
    st.last_dist = NO_DISTANCE;
    st.last_length = 0;
    // The window keeps what it held: nothing reads a position this stream
    // has not written (see copy_string).
    st.unp_ptr = st.prev_ptr = 0;
    st.first_win_done = false;
    st.started = true;
}

// --- Output ------------------------------------------------------------

void flush(Rar15State& st) {
    uint32_t n = (st.unp_ptr - st.flush_ptr) & RAR15_WINDOW_MASK;
    uint32_t from = st.flush_ptr;
    st.flush_ptr = st.unp_ptr;
    if (!st.out) return;
    // Only a last copy can pass the entry's end; its bytes beyond stay in
    // the window, for a solid entry after it.
    if (n > st.size - st.delivered) n = st.size - st.delivered;
    uint32_t first = RAR15_WINDOW_SIZE - from < n ? RAR15_WINDOW_SIZE - from : n;
    std::memcpy(st.out + st.delivered, st.window + from, first);
    std::memcpy(st.out + st.delivered + first, st.window, n - first);
    st.delivered += n;
}

inline void put_byte(Rar15State& st, unsigned char b) {
    st.window[st.unp_ptr] = b;
    st.unp_ptr = (st.unp_ptr + 1) & RAR15_WINDOW_MASK;
    st.produced++;
}

void copy_string(Rar15State& st, uint32_t distance, uint32_t length) {
    st.produced += length;
    unsigned char* w = st.window;
    uint32_t dst = st.unp_ptr;
    if ((!st.first_win_done && distance > dst) || distance > RAR15_WINDOW_SIZE || distance == 0) {
        for (uint32_t k = 0; k < length; k++) {
            w[dst] = 0;
            dst = (dst + 1) & RAR15_WINDOW_MASK;
        }
    } else {
        uint32_t src = (dst - distance) & RAR15_WINDOW_MASK;
        if (src + length <= RAR15_WINDOW_SIZE && dst + length <= RAR15_WINDOW_SIZE && distance >= length) {
            // Neither end wraps and the two do not overlap: what the byte
            // loop below would do.
            std::memcpy(w + dst, w + src, length);
            dst = (dst + length) & RAR15_WINDOW_MASK;
        } else {
            for (uint32_t k = 0; k < length; k++) {
                w[dst] = w[src];
                dst = (dst + 1) & RAR15_WINDOW_MASK;
                src = (src + 1) & RAR15_WINDOW_MASK;
            }
        }
    }
    st.unp_ptr = dst;
}

inline void remember_distance(Rar15State& st, uint32_t distance, uint32_t length) {
    st.old_dist[st.old_dist_ptr] = distance;
    st.old_dist_ptr = (st.old_dist_ptr + 1) & 3;
    st.last_dist = distance;
    st.last_length = length;
}

// --- Operations --------------------------------------------------------

void get_flags_buf(Rar15State& st) {
    uint32_t p = decode_num(st, peek16(st), HF2);
    // The code has 257 values and the table 256 entries.
    if (p > 255) {
        st.broken = true;
        return;
    }
    st.flag_buf = promote(st.flags, st.flag_place, p, 0xFF) >> 8;
}

void next_flags(Rar15State& st) {
    if (--st.flags_cnt < 0) {
        get_flags_buf(st);
        st.flags_cnt = 7;
    }
}

void huff_decode(Rar15State& st) {
    uint32_t bf = peek16(st);
    const NumCode& code = st.avr_plc > 0x75FF ? HF4
                          : st.avr_plc > 0x5DFF ? HF3
                          : st.avr_plc > 0x35FF ? HF2
                          : st.avr_plc > 0x0DFF ? HF1
                                                : HF0;
    uint32_t p = decode_num(st, bf, code);  // 0..256
    if (st.st_mode) {
        // Run mode: value 0 escapes, 1..256 are positions 0..255.
        if (p == 0) {
            uint32_t b = peek16(st);
            skip(st, 1);
            if (b & 0x8000) {
                st.num_huf = 0;
                st.st_mode = false;
                return;
            }
            uint32_t length = (b & 0x4000) ? 4 : 3;
            skip(st, 1);
            uint32_t distance = decode_num(st, peek16(st), HF2);
            distance = (distance << 5) | (peek16(st) >> 11);
            skip(st, 5);
            copy_string(st, distance, length);
            return;
        }
        p--;
    } else {
        p &= 0xFF;
        // A long enough row of literals, and the flag byte used up: the
        // literals that follow come without flags.
        if (st.num_huf >= 16 && st.flags_cnt == 0) st.st_mode = true;
        st.num_huf++;
    }
    st.avr_plc += p;
    st.avr_plc -= st.avr_plc >> 8;
    st.nhfb += 16;
    if (st.nhfb > 0xFF) {
        st.nhfb = 0x90;
        st.nlzb >>= 1;
    }
    put_byte(st, (unsigned char)(st.literals[p] >> 8));
    promote(st.literals, st.literal_place, p, 0xA1);
}

void short_lz(Rar15State& st) {
    st.num_huf = 0;
    uint32_t bf = peek16(st);
    if (st.lcount == 2) {
        skip(st, 1);
        if (bf >= 0x8000) {
            copy_string(st, st.last_dist, st.last_length);
            return;
        }
        bf = (bf << 1) & 0xFFFF;
        st.lcount = 0;
    }
    bf >>= 8;
    const bool first = st.avr_ln1 < 37;
    const unsigned char* lens = first ? short_len1 : short_len2;
    const unsigned char* xors = first ? short_xor1 : short_xor2;
    uint32_t k = 0, len = 0;
    for (; k < 14; k++) {
        len = lens[k] ? lens[k] : st.buf60 + 3;
        if (((bf ^ xors[k]) & (~(0xFFu >> len) & 0xFF)) == 0) break;
    }
    // Both code sets are complete: the search ends at code 14 at the latest.
    if (k == 14) len = lens[14];
    skip(st, len);

    if (k == 9) {
        st.lcount++;
        copy_string(st, st.last_dist, st.last_length);
        return;
    }
    st.lcount = 0;
    if (k == 14) {
        uint32_t length = decode_num(st, peek16(st), L2) + 5;
        uint32_t distance = (peek16(st) >> 1) | 0x8000;
        skip(st, 15);
        st.last_length = length;
        st.last_dist = distance;
        copy_string(st, distance, length);
        return;
    }
    if (k > 9) {
        uint32_t distance = st.old_dist[(st.old_dist_ptr - (k - 9)) & 3];
        uint32_t length = decode_num(st, peek16(st), L1) + 2;
        if (length == 0x101 && k == 10) {
            st.buf60 ^= 1;
            return;
        }
        if (distance > 256) length++;
        if (distance >= st.max_dist3) length++;
        remember_distance(st, distance, length);
        copy_string(st, distance, length);
        return;
    }
    st.avr_ln1 += k;
    st.avr_ln1 -= st.avr_ln1 >> 4;
    uint32_t q = decode_num(st, peek16(st), HF2) & 0xFF;
    uint32_t distance = st.short_distances[q];
    if (q > 0) {
        st.short_distances[q] = st.short_distances[q - 1];
        st.short_distances[q - 1] = uint16_t(distance);
    }
    distance++;
    uint32_t length = k + 2;
    remember_distance(st, distance, length);
    copy_string(st, distance, length);
}

void long_lz(Rar15State& st) {
    st.num_huf = 0;
    st.nlzb += 16;
    if (st.nlzb > 0xFF) {
        st.nlzb = 0x90;
        st.nhfb >>= 1;
    }
    uint32_t old_avr2 = st.avr_ln2;
    uint32_t bf = peek16(st);
    uint32_t code;
    if (st.avr_ln2 >= 122) {
        code = decode_num(st, bf, L2);
    } else if (st.avr_ln2 >= 64) {
        code = decode_num(st, bf, L1);
    } else if (bf < 0x100) {
        code = bf;
        skip(st, 16);
    } else {
        code = 0;
        while (!((bf << code) & 0x8000)) code++;
        skip(st, code + 1);
    }
    st.avr_ln2 += code;
    st.avr_ln2 -= st.avr_ln2 >> 5;

    bf = peek16(st);
    const NumCode& hf = st.avr_plc_b > 0x28FF ? HF2 : st.avr_plc_b > 0x06FF ? HF1 : HF0;
    uint32_t p = decode_num(st, bf, hf);
    st.avr_plc_b += p;
    st.avr_plc_b -= st.avr_plc_b >> 8;
    uint32_t e = promote(st.distances, st.distance_place, p & 0xFF, 0xFF);
    uint32_t distance = ((e & 0xFF00) | (peek16(st) >> 8)) >> 1;
    skip(st, 7);

    uint32_t old_avr3 = st.avr_ln3;
    if (code != 1 && code != 4) {
        if (code == 0 && distance <= st.max_dist3) {
            st.avr_ln3++;
            st.avr_ln3 -= st.avr_ln3 >> 8;
        } else if (st.avr_ln3 > 0) {
            st.avr_ln3--;
        }
    }
    uint32_t length = code + 3;
    if (distance >= st.max_dist3) length++;
    if (distance <= 256) length += 8;
    if (old_avr3 > 0xB0 || (st.avr_plc >= 0x2A00 && old_avr2 < 0x40))
        st.max_dist3 = 0x7F00;
    else
        st.max_dist3 = 0x2001;
    remember_distance(st, distance, length);
    copy_string(st, distance, length);
}

// --- Entry -------------------------------------------------------------

// The tests before each operation: input at hand, the output flushed while
// the window still holds it. False when decoding has to stop.
bool ready(Rar15State& st) {
    if (!st.in_done && st.in_pos + 64 > st.in_top) fill_input(st);
    // A sound stream never consumes a bit past its data (the peeks of its
    // last operation may reach past it): an operation that would begin
    // there is decoding nothing but the zero fill.
    if (st.in_done && st.in_pos >= st.in_top) {
        st.broken = true;
        return false;
    }
    if (((st.unp_ptr - st.flush_ptr) & RAR15_WINDOW_MASK) >= RAR15_WINDOW_SIZE / 2) flush(st);
    if (st.prev_ptr > st.unp_ptr) st.first_win_done = true;
    st.prev_ptr = st.unp_ptr;
    return true;
}

void decode(Rar15State& st) {
    if (!st.size) return;
    // Every entry reads its own first flag byte.
    if (!ready(st)) return;
    get_flags_buf(st);
    st.flags_cnt = 8;
    while (st.produced < st.size && !st.broken && ready(st)) {
        if (st.st_mode) {
            huff_decode(st);
            continue;
        }
        next_flags(st);
        if (st.broken) break;
        // Flag 1: the kind of operation in favour (long matches when they
        // have lately outnumbered literals); 01: the other; 00: a short match.
        bool bit = st.flag_buf & 0x80;
        st.flag_buf = (st.flag_buf << 1) & 0xFF;
        if (bit) {
            if (st.nlzb > st.nhfb)
                long_lz(st);
            else
                huff_decode(st);
            continue;
        }
        next_flags(st);
        if (st.broken) break;
        bit = st.flag_buf & 0x80;
        st.flag_buf = (st.flag_buf << 1) & 0xFF;
        if (!bit)
            short_lz(st);
        else if (st.nlzb > st.nhfb)
            huff_decode(st);
        else
            long_lz(st);
    }
}

}  // namespace

uint32_t rar15_unpack(Rar15State& st, Rar15Source source, void* context, unsigned char* out, uint32_t size,
                      bool continues) {
    if (size > 0x7FFFFFFFu) return 0;
    if (!continues || !st.started) reset_stream(st);
    st.st_mode = false;
    st.flag_buf = 0;
    st.flags_cnt = 0;
    st.lcount = 0;
    st.source = source;
    st.source_context = context;
    st.in_pos = st.in_bit = st.in_top = 0;
    st.in_done = false;
    st.out = out;
    st.size = size;
    st.delivered = 0;
    st.flush_ptr = st.unp_ptr;
    st.produced = 0;
    st.broken = false;
    fill_input(st);
    decode(st);
    flush(st);
    st.out = nullptr;
    st.source = nullptr;
    st.source_context = nullptr;
    // A stream that broke off did so before its last byte.
    if (!out) return st.produced >= size && !st.broken ? size : 0;
    return st.delivered;
}

uint32_t rar15_read_memory(void* context, unsigned char* dest, uint32_t count) {
    Rar15Memory& m = *static_cast<Rar15Memory*>(context);
    uint32_t n = m.left < count ? uint32_t(m.left) : count;
    if (n) std::memcpy(dest, m.bytes, n);
    m.bytes += n;
    m.left -= n;
    return n;
}

bool rar15_unpack_buffer(const unsigned char* packed, size_t packed_size, unsigned char* out, size_t out_size) {
    if (out_size > 0x7FFFFFFFu || (!out && out_size)) return false;
    std::unique_ptr<Rar15State> st(new (std::nothrow) Rar15State());
    if (!st) return false;
    Rar15Memory mem{packed, packed ? packed_size : 0};
    static unsigned char nothing[1];
    return rar15_unpack(*st, rar15_read_memory, &mem, out ? out : nothing, uint32_t(out_size), false) == out_size;
}
