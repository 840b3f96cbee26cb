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

#include "archive/rar.h"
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
    // Longest path of a volume the walk and the volume search take.
    RAR_VOLUME_PATH_MAX = 4095,
    // Most volumes one set may have: file names of either scheme never
    // repeat, but links can make an endless set of them.
    RAR_VOLUMES_MAX = 100000,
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

// --- Volumes ---------------------------------------------------------------

// An archive held in memory may have more volumes behind the first.
struct RarMemoryVolume {
    const unsigned char* bytes;
    size_t size;
};

// A place in a volume set: the volume (index from 0 and path) and an offset.
struct RarPlace {
    int volume;
    int64_t offset;
    char path[RAR_VOLUME_PATH_MAX + 1];
};

// What the parts of a split entry add up to.
struct RarParts {
    uint64_t packed;      // packed bytes of all parts
    uint32_t file_crc;    // the last part's CRC: the whole entry's
    int last_volume;
    RarPlace after;       // where the block after the last part begins
    RarFailure failure;   // none when every part was found
};

// --- The walk --------------------------------------------------------------

struct RarWalkState {
    bool open;
    bool data;      // RarWalkMode::data
    bool solid;     // the archive's main header says solid
    uint16_t archive_flags;  // the first volume's main header flags
    bool pending;   // an entry has been handed out and neither read nor passed over
    bool ended;     // the walk is over; `end_failure` says why
    RarFailure end_failure;
    RarFailure stop;         // the walk ends after the entry handed out
    RarPlace next;           // where the walk goes on
    // The entry handed out: its first part's header and block, the main
    // header of that volume, what its parts add up to when it is split, a
    // reason it cannot be read, and whether it has data to decode.
    RarFileHeader entry;
    RarPlace entry_place;
    RarMainHeader entry_main;
    bool split;
    RarParts parts;
    RarFailure entry_failure;
    bool readable;
    uint32_t delivered;
    unsigned char* header;   // the current block's header, RAR_HEADER_MAX bytes
    unsigned char* archive_comment;
    uint32_t archive_comment_size;
    RarTextState archive_comment_state;
    unsigned char* file_comment;
    uint32_t file_comment_size;
};

enum : uint32_t { RAR_HEADER_MAX = 0xFFFF };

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
    const RarMemoryVolume* mem_volumes;  // the volumes after archive_mem, if any
    size_t mem_volume_count;
    // The volume `stream` reads: its path (the archive's for the first) and
    // index from 0. `new_numbering`: the first volume's main header names
    // the set NAME.partN.rar.
    char volume_path[RAR_VOLUME_PATH_MAX + 1];
    int volume_index;
    bool new_numbering;
    // Why a split entry's next part could not be reached (sticky for the
    // call: the solid stream after it is lost too), and the volume concerned.
    RarFailure part_failure;
    char failed_volume[RAR_VOLUME_PATH_MAX + 1];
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
    // Entries after this one may continue its solid stream: the window must
    // hold what it made even when it was decoded straight into `out`.
    bool stream_continues;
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

    RarWalkState walk;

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
// Checks the block header just read (rar_read_header returned `got`) and
// sets st.next_block; false for a header the walk cannot rely on.
bool rar_block_walkable(RarState& st, int got);
int rar_fail(RarState& st, RarFailure why);
bool rar_seek(RarState& st, int64_t pos);

// Decodes (or copies) the entry at whose header the walk stopped: into
// st.out when st.found, else only through the window. Packed input runs on
// into the next volumes for a split entry.
int rar_decode_entry(RarState& st);
// Decodes the entry at whose header the walk stopped into a new buffer
// (st.out, *st.out_size) and checks its size and CRC-32. `parts`: what its
// parts add up to when it is split (null: found out here). 1 on success; on
// failure st.failure says why, and st.out may hold a buffer to free.
int rar_read_entry(RarState& st, const RarParts* parts);
// The output of a read: st.out handed to the caller in *data when `ok`,
// freed otherwise; st.out is null after. Returns 1 or 0 as `ok` says.
int rar_hand_out(RarState& st, int ok, unsigned char** data);

// Volumes (rar_volume.cpp). Opens the volume after the current one and
// positions it behind its main header; 0 (st.failure, st.failed_volume) when
// there is none or it is no volume of a RAR archive.
int rar_open_next_volume(RarState& st);
// From a part with flag 0x0002 to the next part: opens the next volume and
// finds its first file header, which must continue the same entry; leaves
// the stream at its data and st.packed_left at its size. 0 on failure, with
// st.part_failure set (once set, no further part is tried).
int rar_continue_entry(RarState& st);
// Everything the parts of the split entry at st.file add up to, walking the
// volumes ahead; the reader is left where it was.
void rar_measure_parts(RarState& st, RarParts& parts);
// Reopens the volume of `place` (when it is not the current one) and seeks
// to its offset. 0 when that fails.
int rar_go_to(RarState& st, const RarPlace& place);
void rar_note_place(const RarState& st, int64_t offset, RarPlace& place);

// The walk on a state of its own (rar_walk.cpp); the rar_walk_* calls run
// these on g_rar. An archive in memory has `volume_count` volumes.
int rar_walk_open_with(RarState& st, const char* archive, const char* password, RarWalkMode mode,
                       RarArchiveFacts* facts);
int rar_walk_open_memory(RarState& st, const RarMemoryVolume* volumes, size_t volume_count, const char* password,
                         RarWalkMode mode, RarArchiveFacts* facts);
int rar_walk_next_with(RarState& st, RarEntry* entry);
int rar_walk_read_with(RarState& st, unsigned char** data, uint32_t* size);
void rar_walk_close_with(RarState& st);

// Comments (rar_comment.cpp): the comment block of `size` bytes at `block`
// (its 13-byte header and payload) decoded into a malloc'ed *text; the state
// says whether it could be.
RarTextState rar_read_comment(const unsigned char* block, size_t size, unsigned char** text, uint32_t* text_size);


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
