// The archive reader's insides, for its own files, korvtool and the tests.
// The show and the data-file layer use archive/rar.h only.
//
// All of the reader's process-wide state is one `RarState`; `g_rar` is the one
// instance that rar_extract uses. Every inner operation takes the state it works
// on, so a test or the fuzzer can run the same code on a state of its own.
//
// Packed input comes from the archive stream, or from a memory buffer when
// `packed_mem` is set (rar_unpack_memory): the decoder itself never knows which.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "archive/rar15.h"
#include "archive/rar_failure.h"
#include "archive/rar_format.h"

enum : uint32_t {
    RAR_WINDOW_SIZE = 1u << 20,
    RAR_WINDOW_MASK = RAR_WINDOW_SIZE - 1,
    RAR_INBUF_SIZE = 8192,
    // Bytes behind the input buffer that stay zero: a peek reads three bytes,
    // and the refill thresholds keep it inside the buffer; the pad is there so
    // that no miscount can ever reach memory that is not ours.
    RAR_INBUF_PAD = 32,
    // Bytes a refill carries over from the end of the input buffer.
    RAR_INBUF_KEEP = 32,
    RAR_PATH_MAX = 255,
    // Spare bytes behind a compressed entry's output buffer, which lets the
    // decoder write it directly with whole 16-byte copies.
    RAR_OUT_SLACK = 32,
};

// --- Headers ---------------------------------------------------------------

struct RarMainHeader {
    uint16_t head_crc;
    uint8_t type;
    uint16_t flags;
    uint16_t head_size;
    uint16_t reserved1;
    uint32_t reserved2;
};

struct RarFileHeader {
    uint16_t head_crc;
    uint8_t type;
    uint16_t flags;
    uint16_t head_size;
    uint32_t packed_size;
    uint32_t unpacked_size;
    uint8_t host_os;
    uint32_t file_crc;
    uint32_t file_time;
    uint8_t unpack_ver;
    uint8_t method;
    uint16_t name_size;
    uint32_t attributes;
    char name[RAR_NAME_MAX + 1];
    bool name_too_long;  // the stored name did not fit: this entry never matches
};

// The common part of the block at which the last walk stopped (all zero at
// the end of the archive).
struct RarBlockStop {
    uint8_t type;
    uint16_t flags;
    uint16_t head_size;
    uint32_t packed_size;
};

// --- Decoder ---------------------------------------------------------------

enum : uint32_t {
    // Codes up to this many bits are looked up directly; longer ones walk
    // the limits.
    RAR_QUICK_BITS = 10,
};

struct DecodeTable {
    uint32_t symbol_count;
    uint32_t limit[16];
    uint32_t first[16];
    uint16_t symbols[RAR_LIT_SYMBOLS];
    // By the first RAR_QUICK_BITS bits: code length << 12 | symbol, the same
    // answer the limits give for every code that starts so; 0 where they
    // would read more bits than that.
    uint16_t quick[1u << RAR_QUICK_BITS];
};

// The general mode's tables for decoding straight into the output, by the
// first RAR_FAST_BITS bits of the input: everything the code's bits decide
// in one entry, so that the bits taken by one symbol (code and extra bits)
// are known from one lookup. 0 where the code is longer than that.
//   main table:   bits 0-4 code length, 6-10 extra bits, 16-24 symbol; or,
//                 with RAR_FAST_PAIR, two literals: bits 0-4 both codes'
//                 length, 6-9 the first's, 16-23 and 24-31 the bytes.
//   others:       bits 0-4 code length, 5-9 extra bits, 10-31 the slot's
//                 base with the format's constant added (distance + 1,
//                 repeated length + 2).
enum : uint32_t {
    RAR_FAST_BITS = 11,
    RAR_FAST_PAIR = 1u << 5,
};

struct FastTable {
    uint32_t entry[1u << RAR_FAST_BITS];
};

struct RarState {
    // Copied in at the start of each call.
    char wanted[RAR_NAME_MAX + 1];
    char archive_path[RAR_PATH_MAX + 1];
    char password[RAR_PASSWORD_MAX + 1];

    FILE* stream;
    const unsigned char* archive_mem;  // archive bytes in memory instead of a path
    size_t archive_mem_size;
    RarMainHeader main;
    RarFileHeader file;
    RarBlockStop stop;
    int64_t block_start;
    int64_t next_block;
    int32_t header_bytes;  // bytes returned by the last block header read

    // The entry being decoded.
    const unsigned char* packed_mem;  // memory source instead of the stream
    uint32_t packed_left;
    int32_t to_produce;
    int encryption_version;
    bool found;
    unsigned char* out;
    bool out_has_slack;  // RAR_OUT_SLACK bytes are ours behind the entry
    uint32_t* out_size;
    uint32_t unpacked_size;
    RarCipher cipher;
    Rar15Cipher cipher15;  // for entries of unpack version 15..19
    RarFailure failure;
    // What a checksum failure of this call is reported as: an entry outside
    // what the reader decodes (older method, split over volumes) was decoded,
    // and its bytes (or the solid stream after it) cannot be right.
    RarFailure mismatch_reason;

    // Bit reader.
    unsigned char inbuf[RAR_INBUF_SIZE + RAR_INBUF_PAD];
    uint32_t inbuf_pos;
    uint32_t inbuf_bit;
    int32_t inbuf_top;
    int32_t inbuf_valid;  // end of the bytes that really came from the packed data

    // Window and LZ state, carried between entries of a solid archive. The
    // window's memory stays allocated from one call to the next (freed with
    // the state); its contents never carry over: `window_stale` marks bytes
    // left by an earlier call or by an earlier stream, cleared before
    // anything can read them.
    unsigned char* window = nullptr;
    bool window_stale = false;
    uint32_t win_pos;
    uint32_t flush_pos;
    uint32_t recent_dist[4];
    uint32_t recent_idx;
    uint32_t last_dist;
    uint32_t last_len;
    unsigned char prev_lengths[RAR_MAX_TABLE_SIZE];

    // Multimedia mode.
    bool audio_mode;
    int channel_count;
    int cur_channel;
    AudioChannel channels[4];
    int32_t cross_delta;

    DecodeTable length_table;
    DecodeTable lit_table;
    DecodeTable dist_table;
    DecodeTable replen_table;
    DecodeTable audio_tables[4];
    FastTable lit_fast;
    FastTable dist_fast;
    FastTable replen_fast;

    // The RAR 1.5 method's own state and window. In a solid archive its
    // entries continue one another by their place, not by their flag: every
    // one after the first this call decoded.
    Rar15State rar15;
    bool rar15_begun;

    ~RarState();
};

extern RarState g_rar;

// Driver.
int rar_extract_with(RarState& st, unsigned char** data, uint32_t* size, const char* name, const char* archive,
                     const char* password);
// rar_extract_with on archive bytes held in memory (tests and fuzzing).
int rar_extract_from_memory(RarState& st, unsigned char** data, uint32_t* size, const char* name,
                            const unsigned char* archive, size_t archive_size, const char* password);
int rar_find_and_extract(RarState& st);
int rar_check_marker(RarState& st);
int rar_read_header(RarState& st, bool main_header);
int rar_next_file_block(RarState& st);
bool rar_names_equal(const char* a, const char* b);

// Walks every block of an archive from the front and calls `visit` for each
// (the header fields in st.file, its name when it is a file header). Returns
// 1 when the walk reached the end of the file cleanly, 0 otherwise (with
// st.failure saying why). Reads headers only.
int rar_walk_blocks(RarState& st, const char* archive, void (*visit)(const RarState& st, void* user), void* user);
// rar_walk_blocks on the process-wide reader, handing each block's header to
// `visit`; rar_last_failure() says why a walk stopped short.
int rar_list_blocks(const char* archive, void (*visit)(const RarFileHeader& block, void* user), void* user);

// Packed input (rar_input.cpp): the entry's bytes from the archive stream or
// from memory, decrypted as they come. Used by the walk for stored entries
// and by the decoder; it calls neither.
uint32_t rar_read_packed(RarState& st, unsigned char* dest, uint32_t count);
// Moves the last 32 bytes of the input buffer to its front and fills the
// rest from the packed input.
void rar_fill_input(RarState& st);

// Decompressor.
void rar_reset_unpack_state(RarState& st, bool continues_solid);
// Decodes the entry whose packed input is set up (st.packed_left, the
// cipher); `continues_solid` (header flag 0x0010) keeps the state the entry
// before left.
void rar_unpack(RarState& st, bool continues_solid);
void rar_read_code_tables(RarState& st);
void rar_read_trailing_tables(RarState& st);
void rar_flush_window(RarState& st);
void rar_build_decode_table(const unsigned char* lengths, DecodeTable& table, uint32_t n);
// The general mode's fast tables from its decode tables (see FastTable).
void rar_build_fast_tables(RarState& st);
// A fast-table entry for the code at the front of `bits` (most significant
// first), whatever its length: the entry the table holds, or for a longer
// code the same fields made by walking the limits. Never a pair.
uint32_t rar_fast_lit_entry(const DecodeTable& table, uint64_t bits);
uint32_t rar_fast_dist_entry(const DecodeTable& table, uint64_t bits);
uint32_t rar_fast_replen_entry(const DecodeTable& table, uint64_t bits);
uint32_t rar_decode_symbol(RarState& st, const DecodeTable& table);
// rar_decode_symbol on 16 peeked bits, through the quick lookup where it can:
// the symbol, with the code length in `*length`.
uint32_t rar_decode_peeked(const DecodeTable& table, uint32_t peek16, uint32_t* length);
uint32_t rar_peek16(const RarState& st);
void rar_skip_bits(RarState& st, uint32_t n);
unsigned char rar_decode_audio_byte(RarState& st, uint32_t s);

// Decodes one raw packed stream from memory into `out` (exactly `unpacked_size`
// bytes wanted). `st.window` must be allocated (rar_alloc_window); with
// `continues_solid` the state left by the previous call carries over, as for
// flag 0x0010. Returns 1 when exactly `unpacked_size` bytes were delivered
// (the stream carries no CRC; compare the bytes yourself), else 0. With `out`
// null the stream only advances the window and state, like an entry ahead of
// the wanted one in a solid archive, and the result is 1.
int rar_unpack_memory(RarState& st, const unsigned char* packed, uint32_t packed_size, unsigned char* out,
                      uint32_t unpacked_size, bool continues_solid);
bool rar_alloc_window(RarState& st);
void rar_free_window(RarState& st);

// Unpack versions the RAR 1.5 method (and cipher) decodes.
inline bool rar15_version(unsigned version) { return version >= 15 && version < 20; }
// Decodes the version-15 entry whose packed input is set up, as rar_unpack
// does for the 2.0 method; `continues` carries the state of the version-15
// entry before on.
void rar15_unpack_entry(RarState& st, bool continues);
