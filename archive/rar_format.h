// The RAR 2.x format as both sides of the archive code see it: the reader
// (rar.cpp, rar_unpack.cpp) and the writer and compressor (rar_writer.cpp,
// rar_compress*.cpp) take every number, table and shared step from here, so
// that what one side writes is by construction what the other reads.
//
// Here: the marker and header layout, block types and flags, the symbol
// alphabets of the two packing modes with their length and distance slots,
// the CRC-32, the 2.0 cipher, and the multimedia predictor's channel state
// and its one step (inline: the decoder runs it per byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// --- Container -------------------------------------------------------------

extern const unsigned char g_rar_marker[7];

constexpr int RAR_MAIN_HEADER_SIZE = 13;   // fixed part of the main header
constexpr int RAR_BLOCK_HEADER_SIZE = 32;  // fixed part of a file header
constexpr int RAR_NAME_MAX = 259;          // longest entry name the reader takes
constexpr int RAR_PASSWORD_MAX = 255;      // longest password either side takes

enum : uint8_t {
    RAR_BLOCK_MAIN = 0x73,
    RAR_BLOCK_FILE = 0x74,
    RAR_BLOCK_COMMENT = 0x75,
    RAR_BLOCK_AUTHENTICITY = 0x76,
    RAR_BLOCK_SUB = 0x77,
    RAR_BLOCK_RECOVERY = 0x78,
    RAR_BLOCK_AUTHENTICITY_NEW = 0x79,
    RAR_BLOCK_SERVICE = 0x7A,
    RAR_BLOCK_END = 0x7B,
};

enum : uint16_t {
    // File header flags.
    RAR_HEAD_SPLIT_BEFORE = 0x0001,  // the entry's bytes began in the volume before
    RAR_HEAD_SPLIT_AFTER = 0x0002,   // they go on in the next volume
    RAR_HEAD_ENCRYPTED = 0x0004,
    RAR_HEAD_COMMENT = 0x0008,  // a comment block follows the name inside the header
    RAR_HEAD_SOLID = 0x0010,  // the entry continues the solid stream before it
    RAR_HEAD_DICT_MASK = 0x00E0,  // dictionary code; all three bits set: a directory
    RAR_HEAD_LARGE = 0x0100,  // high halves of both sizes come before the name
    RAR_HEAD_UNICODE = 0x0200,  // the name field holds a Unicode name
    RAR_HEAD_SALT = 0x0400,  // eight bytes of salt follow the name
    RAR_HEAD_EXT_TIME = 0x1000,  // extended times follow the name (and salt)
    RAR_HEAD_LONG_BLOCK = 0x8000,  // a data size follows the common part
    // End block flags: 0x4000 is always set by writers.
    RAR_END_FLAGS = 0x4000,
    RAR_END_NEXT_VOLUME = 0x0001,  // another volume follows this one
    // Main header flags.
    RAR_ARCHIVE_VOLUME = 0x0001,
    RAR_ARCHIVE_COMMENT = 0x0002,  // the main header holds the archive comment
    RAR_ARCHIVE_LOCKED = 0x0004,
    RAR_ARCHIVE_SOLID = 0x0008,
    RAR_ARCHIVE_NEW_NUMBERING = 0x0010,  // volumes are named NAME.partN.rar
    RAR_ARCHIVE_AUTHENTICITY = 0x0020,
    RAR_ARCHIVE_RECOVERY = 0x0040,
};

// A comment block (type 0x75), nested in the main header for the archive
// comment and behind the name in a file header for a file comment: the
// common part, the unpacked size (16 bits), unpack version, method and the
// low 16 bits of the text's CRC-32, then the packed or stored text.
constexpr int RAR_COMMENT_HEADER_SIZE = 13;

constexpr unsigned char RAR_METHOD_STORED = 0x30;  // 0x31..0x35: compressed, fastest to best
constexpr unsigned char RAR_UNPACK_VERSION = 20;   // what the writer records
constexpr unsigned char RAR_HOST_MSDOS = 0;
constexpr unsigned char RAR_HOST_UNIX = 3;

// --- Names -----------------------------------------------------------------

// Most UTF-16 units a Unicode name field decodes to, and so the most UTF-8
// bytes (without the terminating zero) an entry name can take.
constexpr int RAR_UNICODE_NAME_UNITS = 2048;
constexpr int RAR_NAME_UTF8_MAX = 3 * RAR_UNICODE_NAME_UNITS;

// The name that a header's name field of `size` bytes holds, in UTF-8, into
// `out` (`capacity` bytes, terminated; cut at a character when it does not
// fit); `unicode` is header flag 0x0200. Returns its length. Separators stay
// as stored. See rar_names.cpp for the shapes a field takes.
size_t rar_name_to_utf8(const unsigned char* field, size_t size, bool unicode, char* out, size_t capacity);
// The Unicode name field (fallback name, zero, compact UTF-16) for a UTF-8
// name, into `field`; its length, or 0 when the name is plain ASCII (stored
// as it is), is not well-formed UTF-8, takes more than RAR_NAME_MAX
// characters, or the field needs more than `capacity` bytes.
size_t rar_encode_unicode_name(const char* name, unsigned char* field, size_t capacity);
// One UTF-8 character at `p` (`left` bytes there): its length, with its code
// point in *cp; 0 when the bytes are not a well-formed character (overlong
// forms, surrogates and values past U+10FFFF included).
size_t rar_utf8_char(const unsigned char* p, size_t left, uint32_t* cp);

// --- Volume names ----------------------------------------------------------

// The name of the volume after `current` (a path; `out` is another buffer of
// `capacity` bytes), by one of the two schemes in use:
//   rar_volume_name_next: NAME.rar, NAME.r00 ... NAME.r99, NAME.s00 ...: the
//     extension of the first volume, whatever it is, gives way to r00, in
//     the letter case of a first volume's RAR; false past z99;
//   rar_volume_name_next_part: NAME.part1.rar, NAME.part2.rar ...: the
//     number before ".rar" counts up, keeping its width (part09 gives
//     part10, part99 part100); false for a name not of that shape.
// Both false when the name does not fit.
bool rar_volume_name_next(const char* current, char* out, size_t capacity);
bool rar_volume_name_next_part(const char* current, char* out, size_t capacity);

// --- Packed stream ---------------------------------------------------------

constexpr int RAR_LIT_SYMBOLS = 298;    // main table: literals, commands, match lengths
constexpr int RAR_DIST_SYMBOLS = 48;    // distance slots
constexpr int RAR_REPLEN_SYMBOLS = 28;  // length slots of a repeated distance
constexpr int RAR_LENGTH_SYMBOLS = 19;  // the code that codes the code lengths
constexpr int RAR_AUDIO_SYMBOLS = 257;  // per multimedia channel: 256 deltas, new tables
constexpr int RAR_GENERAL_TABLE_SIZE = RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS + RAR_REPLEN_SYMBOLS;  // 374
constexpr int RAR_MAX_TABLE_SIZE = 4 * RAR_AUDIO_SYMBOLS;                                        // 1028
constexpr int RAR_MAX_CODE_LENGTH = 15;

// Main table symbols of the general mode.
constexpr int RAR_SYM_REPEAT_LAST = 256;   // the last match again
constexpr int RAR_SYM_RECENT_FIRST = 257;  // 257..260: one of the four recent distances
constexpr int RAR_SYM_SHORT_FIRST = 261;   // 261..268: length 2, short distance
constexpr int RAR_SYM_NEW_TABLES = 269;
constexpr int RAR_SYM_MATCH_FIRST = 270;   // 270..297: a new match by length slot
// Multimedia: the symbol that ends a block with new tables.
constexpr int RAR_SYM_AUDIO_NEW_TABLES = 256;

// Slots: base value and number of extra bits. A new match's length is
// base + 3 + extra, a repeated distance's base + 2 + extra; a distance is
// base + 1 + extra, a short one short base + 1 + extra.
extern const unsigned char g_rar_length_bits[28];
extern const uint32_t g_rar_length_base[28];
extern const unsigned char g_rar_dist_bits[48];
extern const uint32_t g_rar_dist_base[48];
extern const unsigned char g_rar_short_bits[8];
extern const uint32_t g_rar_short_base[8];

// A match's length as coded leaves out what its distance implies: a new
// match is one byte longer from distance 0x2000 on and two from 0x40000 on,
// and a match at one of the recent distances one more from 0x101 on.
constexpr uint32_t rar_far_length_bonus(uint32_t distance) {
    return uint32_t(distance >= 0x2000) + uint32_t(distance >= 0x40000);
}
constexpr uint32_t rar_recent_length_bonus(uint32_t distance) {
    return uint32_t(distance >= 0x101) + rar_far_length_bonus(distance);
}

// --- CRC-32 ----------------------------------------------------------------

// Constant data: correct before any call, whichever comes first.
extern const uint32_t (&g_crc32_table)[256];
uint32_t crc32_feed(uint32_t start, const unsigned char* bytes, size_t length);
// The whole CRC-32 of a buffer (start 0xFFFFFFFF, complemented).
uint32_t crc32_of(const unsigned char* bytes, size_t length);

// --- The 2.0 cipher --------------------------------------------------------

struct RarCipher {
    uint32_t key[4];
    unsigned char sbox[256];
    // sbox[b] placed in byte lane k of a word: one lookup per byte of S(x)
    // with no shifting in the rounds. Rebuilt by rar_set_key.
    uint32_t lanes[4][256];
};
extern const unsigned char g_rar_initial_sbox[256];
void rar_set_key(RarCipher& cipher, const char* password);
void rar_encrypt_block(RarCipher& cipher, unsigned char* block);
void rar_decrypt_block(RarCipher& cipher, unsigned char* block);
// rar_decrypt_block on `blocks` consecutive blocks, in order; same result.
void rar_decrypt_blocks(RarCipher& cipher, unsigned char* data, size_t blocks);
void rar_update_key(RarCipher& cipher, const unsigned char* ciphertext);

// --- Multimedia predictor --------------------------------------------------
//
// Each byte is coded as the difference from a prediction made of the
// channel's recent deltas and the last delta of any channel (`cross_delta`),
// with five weights per channel that move by one step every 32 bytes of that
// channel towards whichever change would have erred least.

struct AudioChannel {
    // The error sums, in two groups of eight 16-bit lanes: for the inputs
    // p1, p2, p3, p4 and the cross delta (lanes 0-4), the sum with the input
    // subtracted (`err_less`) and added (`err_more`); lane 5 of `err_less`
    // is the sum for no change. A sum gathers 32 bytes of at most 1024 + 255
    // each before it starts again, so 16 bits hold it; rar_audio_error_sum
    // reads them in the order the weight step does.
    alignas(16) uint16_t err_less[8];
    alignas(16) uint16_t err_more[8];
    int32_t w1, w2, w3, w4, w5;
    int32_t p1, p2, p3, p4;
    int32_t prev_delta;
    uint32_t count;
    int32_t last_out;
};

// The weight step's sum `i`: 0 for no change, then for each input in turn
// the sum with it subtracted (odd) and added (even).
inline uint16_t& rar_audio_error_sum(AudioChannel& v, int i) {
    if (i == 0) return v.err_less[5];
    return (i & 1) ? v.err_less[(i - 1) / 2] : v.err_more[(i - 1) / 2];
}

// The decoder runs the step once per byte of multimedia data: it must be
// inlined into the loop, not called.
#if defined(__GNUC__)
#define RAR_STEP_INLINE inline __attribute__((always_inline))
#else
#define RAR_STEP_INLINE inline
#endif

namespace rar_audio_detail {

inline int32_t sign_extend8(int32_t v) { return ((v & 0xFF) ^ 0x80) - 0x80; }

// A weight may go down to -17 but up to 16 only.
inline void lower_weight(int32_t& w) {
    if (w >= -16) w--;
}
inline void raise_weight(int32_t& w) {
    if (w < 16) w++;
}

}  // namespace rar_audio_detail

// First half of a step: moves the channel's history on and returns the
// prediction (0..255) for its next byte.
RAR_STEP_INLINE int32_t rar_audio_predict(AudioChannel& v, int32_t cross_delta) {
    v.count++;
    v.p4 = v.p3;
    v.p3 = v.p2;
    v.p2 = v.prev_delta - v.p1;
    v.p1 = v.prev_delta;
    int32_t sum = 8 * v.last_out + v.w1 * v.p1 + v.w2 * v.p2 + v.w3 * v.p3 + v.w4 * v.p4 + v.w5 * cross_delta;
    // Arithmetic shift of a possibly negative sum, written so that it does
    // not depend on how the compiler shifts negative numbers.
    return (sum >= 0 ? sum >> 3 : ~(~sum >> 3)) & 0xFF;
}

// Second half: the byte that symbol `s` makes of prediction `pred`, and
// everything the channel learns from it.
RAR_STEP_INLINE unsigned char rar_audio_learn(AudioChannel& v, int32_t& cross_delta, int32_t pred, uint32_t s) {
    using namespace rar_audio_detail;
    int32_t out = pred - int32_t(s);
    int32_t e = sign_extend8(int32_t(s)) * 8;
    // Every sum grows by |e - x| or |e + x|, its input x; the difference
    // fits 16 bits, and the largest of it and its negation is its size.
    typedef int16_t lanes8 __attribute__((vector_size(16)));
    const int16_t e16 = int16_t(e);
    const lanes8 ev = {e16, e16, e16, e16, e16, e16, e16, e16};
    const lanes8 inputs = {int16_t(v.p1), int16_t(v.p2), int16_t(v.p3), int16_t(v.p4), int16_t(cross_delta), 0, 0, 0};
    lanes8 less = ev - inputs, more = ev + inputs;
    less = less > -less ? less : -less;
    more = more > -more ? more : -more;
    // The sums themselves wrap as unsigned lanes (the unused lanes may).
    typedef uint16_t sums8 __attribute__((vector_size(16)));
    sums8 sum_less, sum_more;
    std::memcpy(&sum_less, v.err_less, sizeof sum_less);
    std::memcpy(&sum_more, v.err_more, sizeof sum_more);
    sum_less += (sums8)less;
    sum_more += (sums8)more;
    std::memcpy(v.err_less, &sum_less, sizeof sum_less);
    std::memcpy(v.err_more, &sum_more, sizeof sum_more);
    int32_t d = sign_extend8(out - v.last_out);
    v.prev_delta = d;
    cross_delta = d;
    v.last_out = out;
    if (v.count % 32 == 0) {
        int best = 0;
        uint16_t least = v.err_less[5];
        for (int i = 1; i < 11; i++) {
            uint16_t sum = rar_audio_error_sum(v, i);
            if (sum < least) {
                least = sum;
                best = i;
            }
        }
        std::memset(v.err_less, 0, sizeof v.err_less);
        std::memset(v.err_more, 0, sizeof v.err_more);
        int32_t* weights[5] = {&v.w1, &v.w2, &v.w3, &v.w4, &v.w5};
        if (best) {
            int32_t& w = *weights[(best - 1) / 2];
            if (best & 1)
                lower_weight(w);
            else
                raise_weight(w);
        }
    }
    return (unsigned char)(out & 0xFF);
}

// The decoder's step: the byte that symbol `s` yields on channel `v`.
RAR_STEP_INLINE unsigned char rar_audio_decode(AudioChannel& v, int32_t& cross_delta, uint32_t s) {
    return rar_audio_learn(v, cross_delta, rar_audio_predict(v, cross_delta), s);
}

// The encoder's step: the symbol that makes the decoder yield `byte`; the
// channel moves on exactly as the decoder's does for that symbol.
inline uint8_t rar_audio_encode(AudioChannel& v, int32_t& cross_delta, uint8_t byte) {
    int32_t pred = rar_audio_predict(v, cross_delta);
    uint8_t s = uint8_t(pred - byte);
    rar_audio_learn(v, cross_delta, pred, s);
    return s;
}
