// The reader's packed input: an entry's bytes from the archive stream (or a
// memory buffer, for rar_unpack_memory), decrypted as they are read. Both the
// walk (stored entries) and the decoder (its input buffer) read through here;
// this file calls neither of them.
#include <cstring>

#include "archive/rar_internal.h"

uint32_t rar_read_packed(RarState& st, unsigned char* dest, uint32_t count) {
    if (!count) return 0;
    uint32_t n = count < st.packed_left ? count : st.packed_left;
    if (st.packed_mem) {
        std::memcpy(dest, st.packed_mem, n);
        st.packed_mem += n;
    } else if (st.stream) {
        n = uint32_t(std::fread(dest, 1, n, st.stream));
    } else {
        return 0;
    }
    st.packed_left -= n;
    // A last partial block is decrypted whole: every destination has room to
    // the next multiple of 16 (the input buffer's chunks are multiples of 16,
    // a stored entry's buffer is rounded up).
    if (st.encryption_version >= 20)
        rar_decrypt_blocks(st.cipher, dest, (n + 15) / 16);
    else if (rar15_version(st.encryption_version))
        rar15_crypt(st.cipher15, dest, n);
    return n;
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

