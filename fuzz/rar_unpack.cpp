// Arbitrary bytes as a raw packed stream, in either mode (the stream's own
// table header chooses LZ or multimedia). The first two bytes are a header of
// the target's: the high bit splits the rest into two entries of a solid
// stream, the second continuing the first; the other 15 bits are the entry
// size, so entries stay under 32 KiB.
#include <cstdlib>
#include <vector>

#include "archive/rar_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RarState* st = [] {
        RarState* s = new RarState();
        rar_alloc_window(*s);
        return s;
    }();
    if (size < 2) return 0;
    uint32_t unpacked = (uint32_t(data[0]) << 8 | data[1]) & 0x7FFF;
    bool solid = data[0] & 0x80;
    data += 2;
    size -= 2;
    std::vector<unsigned char> out(unpacked);
    if (solid && size > 1) {
        size_t half = size / 2;
        rar_unpack_memory(*st, data, uint32_t(half), nullptr, unpacked, false);
        rar_unpack_memory(*st, data + half, uint32_t(size - half), out.data(), unpacked, true);
    } else {
        rar_unpack_memory(*st, data, uint32_t(size), out.data(), unpacked, false);
    }
    return 0;
}
