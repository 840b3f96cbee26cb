// The reader's packed input: an entry's bytes from the archive stream (or a
// memory buffer, for rar_unpack_memory), decrypted as they are read; the
// bytes of an entry split over volumes run on from one volume into the next.
// Both the walk (stored entries) and the decoder (its input buffer) read
// through here; this file calls neither of them.
#include <cstring>

#include "archive/rar_internal.h"

uint32_t rar_read_packed(RarState& st, unsigned char* dest, uint32_t count) {
    uint32_t total = 0;
    while (total < count) {
        if (!st.packed_left) {
            // A split entry's bytes go on in the next volume; the decoder and
            // the cipher see one stream.
            if (st.packed_mem || !(st.file.flags & RAR_HEAD_SPLIT_AFTER) || st.part_failure != RarFailure::none ||
                !rar_continue_entry(st))
                break;
            continue;
        }
        const uint32_t want = count - total < st.packed_left ? count - total : st.packed_left;
        uint32_t n;
        if (st.packed_mem) {
            std::memcpy(dest + total, st.packed_mem, want);
            st.packed_mem += want;
            n = want;
        } else if (st.stream) {
            n = uint32_t(std::fread(dest + total, 1, want, st.stream));
        } else {
            break;
        }
        st.packed_left -= n;
        total += n;
        if (n < want) break;
    }
    // A last partial block is decrypted whole: every destination has room to
    // the next multiple of 16 (the input buffer's chunks are multiples of 16,
    // a stored entry's buffer is rounded up).
    if (st.encryption_version >= 20)
        rar_decrypt_blocks(st.cipher, dest, (total + 15) / 16);
    else if (rar15_version(st.encryption_version))
        rar15_crypt(st.cipher15, dest, total);
    return total;
}

void rar_fill_input(RarState& st) {
    std::memcpy(st.inbuf, st.inbuf + RAR_INBUF_SIZE - RAR_INBUF_KEEP, RAR_INBUF_KEEP);
    st.inbuf_pos &= RAR_INBUF_KEEP - 1;
    int32_t kept = st.inbuf_valid - int32_t(RAR_INBUF_SIZE - RAR_INBUF_KEEP);
    if (kept < 0) kept = 0;
    uint32_t got = rar_read_packed(st, st.inbuf + RAR_INBUF_KEEP, RAR_INBUF_SIZE - RAR_INBUF_KEEP);
    if (got) {
        st.inbuf_top = int32_t(got + RAR_INBUF_KEEP);
        st.inbuf_valid = st.inbuf_top;
    } else {
        st.inbuf_top = int32_t(st.inbuf_pos);
        st.inbuf_valid = kept;
    }
}

