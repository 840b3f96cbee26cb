// Arbitrary bytes as an archive: the reader must fail or succeed cleanly,
// never touch memory outside its buffers.
#include <cstdlib>

#include "archive/rar_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RarState* st = new RarState();
    unsigned char* out = nullptr;
    uint32_t out_size = 0;
    // One lookup without a password and one with, so that encrypted entries
    // are decrypted too; "f" is short enough for the fuzzer to find.
    if (rar_extract_from_memory(*st, &out, &out_size, "f", data, size, nullptr)) std::free(out);
    out = nullptr;
    if (rar_extract_from_memory(*st, &out, &out_size, "f", data, size, "pw")) std::free(out);
    return 0;
}
