// The RAR 1.5 method and its cipher: the codec and cipher of entries whose
// unpack version is 15..19, and of packed archive comments.
//
// The method has no transmitted tables and no blocks: literals, flag bytes
// and distances are coded by rank in tables that adapt as they are used, and
// a stream ends after the unpacked size, with no end symbol. Its window is
// 64 KiB, whatever the header's dictionary bits say (no distance reaches
// further). In a solid archive every member after the first continues the
// state the one before left, window and tables alike.
//
//   rar15_unpack_buffer(packed, n, out, size)   one whole, non-solid stream in
//                                               memory (a packed comment)
//   rar15_unpack(st, source, ..., continues)    one entry from a byte source,
//                                               on a state of the caller's
//
// No input, however damaged, makes the decoder read or write outside its
// buffers, and every stream ends: an operation must begin inside the packed
// data (the bits the last one peeks past its end read as zeros), and every
// operation consumes input. The cipher is a byte stream with no check of the
// password: a wrong one shows only as bad data.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    RAR15_WINDOW_SIZE = 0x10000,
    RAR15_WINDOW_MASK = RAR15_WINDOW_SIZE - 1,
    RAR15_IN_SIZE = 8192,
    // Zero bytes behind the input buffer: a peek reads three bytes, and one
    // operation at most six, from a position no further than the end.
    RAR15_IN_PAD = 32,
};

// --- Cipher ----------------------------------------------------------------

struct Rar15Cipher {
    uint16_t key[4];
};

// Sets the key from the password's bytes (up to its terminating zero). The
// same password always gives the same key stream: there is no salt.
void rar15_set_key(Rar15Cipher& cipher, const char* password);
// Encrypts or decrypts `length` bytes in place (the same operation), going
// on from where the last call on `cipher` stopped.
void rar15_crypt(Rar15Cipher& cipher, unsigned char* data, size_t length);

// --- Decoder ---------------------------------------------------------------

// Fills up to `count` bytes at `dest` with the next packed bytes and returns
// how many it gave; 0 means the packed data has ended.
typedef uint32_t (*Rar15Source)(void* context, unsigned char* dest, uint32_t count);

// A source over bytes in memory: rar15_read_memory with a Rar15Memory as its
// context hands them out in order.
struct Rar15Memory {
    const unsigned char* bytes;
    size_t left;
};
uint32_t rar15_read_memory(void* context, unsigned char* dest, uint32_t count);

struct Rar15State {
    // Adaptive tables. In `literals`, `distances` and `flags` an entry is
    // symbol << 8 | rank, kept in falling order of rank; `*_place[r]` is where
    // rank r begins. `short_distances` holds bare values, moved one place
    // forward on each use.
    uint16_t literals[256], distances[256], flags[256], short_distances[256];
    uint16_t literal_place[256], distance_place[256], flag_place[256];

    // Running averages and counters that choose codes and length bonuses.
    uint32_t avr_plc, avr_plc_b, avr_ln1, avr_ln2, avr_ln3, max_dist3;
    uint32_t nhfb, nlzb, num_huf, buf60;
    uint32_t old_dist[4], old_dist_ptr, last_dist, last_length;

    // Window. Positions never written since the stream began read as zeros:
    // a copy is made of zeros when it would reach one (`first_win_done`
    // false and the distance beyond `unp_ptr`).
    unsigned char window[RAR15_WINDOW_SIZE];
    uint32_t unp_ptr, prev_ptr;
    bool first_win_done;
    bool started;  // a stream has begun: there is state to continue

    // Per entry, solid or not: run mode, the flag byte being used, the
    // "last match again" count.
    bool st_mode;
    uint32_t flag_buf;
    int32_t flags_cnt;
    uint32_t lcount;

    // Input: `in_top` bytes of packed data from `in_pos`:`in_bit` on, zeros
    // behind them.
    unsigned char in[RAR15_IN_SIZE + RAR15_IN_PAD];
    uint32_t in_pos, in_bit, in_top;
    bool in_done;  // the source has ended
    Rar15Source source;
    void* source_context;

    // Output of the entry: `produced` bytes decoded (a last copy may pass
    // `size`), `delivered` of them handed out, the window's bytes from
    // `flush_ptr` on not yet.
    unsigned char* out;
    uint32_t size, delivered, flush_ptr;
    uint64_t produced;
    bool broken;  // the stream cannot go on: past its end, or a flag code out of range
};

// Decodes one entry of `size` bytes (under 2 GiB) from `source` into `out`;
// with `out` null the entry only moves the state on, as one ahead of the
// wanted entry in a solid archive does. With `continues` the entry goes on
// from the state the last call left (a fresh state starts afresh anyway).
// Returns the bytes delivered: `size` for a sound stream, fewer when it
// broke off (with `out` null: `size` or 0).
uint32_t rar15_unpack(Rar15State& st, Rar15Source source, void* context, unsigned char* out, uint32_t size,
                      bool continues);

// Decodes one whole, non-solid packed buffer into `out_size` bytes. True when
// the stream gave all of them; `out` may hold anything on false.
bool rar15_unpack_buffer(const unsigned char* packed, size_t packed_size, unsigned char* out, size_t out_size);
