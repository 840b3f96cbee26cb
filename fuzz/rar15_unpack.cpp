// Arbitrary bytes as a raw RAR 1.5 packed stream. The first two bytes are a
// header of the target's: the high bit splits the rest into two entries of a
// solid stream, the second continuing the first; the other 15 bits are the
// entry size. A stream on its own goes through the buffer entry point, a
// solid pair through one state that lives from run to run, as the reader's
// does from call to call.
#include <memory>

#include "archive/rar15.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rar15State* st = new Rar15State();
    if (size < 2) return 0;
    uint32_t unpacked = (uint32_t(data[0]) << 8 | data[1]) & 0x7FFF;
    bool solid = data[0] & 0x80;
    data += 2;
    size -= 2;
    // Exactly the entry's size, so that the sanitizer sees any write past it.
    std::unique_ptr<unsigned char[]> out(new unsigned char[unpacked ? unpacked : 1]);
    if (solid && size > 1) {
        size_t half = size / 2;
        Rar15Memory first{data, half}, second{data + half, size - half};
        rar15_unpack(*st, rar15_read_memory, &first, nullptr, unpacked, false);
        rar15_unpack(*st, rar15_read_memory, &second, out.get(), unpacked, true);
    } else {
        rar15_unpack_buffer(data, size, out.get(), unpacked);
    }
    return 0;
}
