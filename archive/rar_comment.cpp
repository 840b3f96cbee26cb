// Archive and file comments: a comment block nested in the main header (the
// archive comment) or behind the name in a file header (a file comment),
// stored or packed, checked against the low 16 bits of its text's CRC-32.
//
// A packed comment is decoded on a reader state of its own, fresh and not
// solid, whatever the archive around it is: its stream stands alone.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/rar_internal.h"

namespace {

inline uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

bool unpack20(const unsigned char* packed, size_t packed_size, unsigned char* out, uint32_t out_size) {
    std::unique_ptr<RarState> st(new (std::nothrow) RarState());
    if (!st || !rar_alloc_window(*st) || packed_size > 0xFFFFFFFFu) return false;
    return rar_unpack_memory(*st, packed, uint32_t(packed_size), out, out_size, false) == 1;
}

}  // namespace

RarTextState rar_read_comment(const unsigned char* block, size_t size, unsigned char** text, uint32_t* text_size) {
    *text = nullptr;
    *text_size = 0;
    if (size < size_t(RAR_COMMENT_HEADER_SIZE) || block[2] != RAR_BLOCK_COMMENT) return RarTextState::damaged;
    const uint16_t flags = le16(block + 3);
    const uint16_t head_size = le16(block + 5);
    if ((flags & RAR_HEAD_LONG_BLOCK) || head_size < RAR_COMMENT_HEADER_SIZE || head_size > size)
        return RarTextState::damaged;
    const uint32_t unpacked = le16(block + 7);
    const uint8_t version = block[9];
    const uint8_t method = block[10];
    const uint16_t crc = le16(block + 11);
    const unsigned char* payload = block + RAR_COMMENT_HEADER_SIZE;
    const size_t payload_size = head_size - size_t(RAR_COMMENT_HEADER_SIZE);

    unsigned char* out = static_cast<unsigned char*>(std::malloc(unpacked ? unpacked : 1));
    if (!out) return RarTextState::damaged;
    RarTextState state = RarTextState::ok;
    if (method == RAR_METHOD_STORED) {
        if (payload_size < unpacked)
            state = RarTextState::damaged;
        else
            std::memcpy(out, payload, unpacked);
    } else if (version >= 15 && version < 20) {
        if (!rar15_unpack_buffer(payload, payload_size, out, unpacked)) state = RarTextState::damaged;
    } else if (version >= 20 && version <= 26) {
        if (!unpack20(payload, payload_size, out, unpacked)) state = RarTextState::damaged;
    } else {
        state = RarTextState::unsupported;
    }
    if (state == RarTextState::ok && (crc32_of(out, unpacked) & 0xFFFF) != crc) state = RarTextState::damaged;
    if (state != RarTextState::ok) {
        std::free(out);
        return state;
    }
    *text = out;
    *text_size = unpacked;
    return state;
}
