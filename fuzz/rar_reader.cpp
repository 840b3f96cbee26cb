// Arbitrary bytes as an archive: the reader must fail or succeed cleanly,
// never touch memory outside its buffers.
//
// Two ways in: the lookup of one entry by name (rar_extract's search), and
// the whole walk (rar_walk_*), which reads every header whole (Unicode
// names, comments), measures and joins split entries across volumes, and
// decodes every entry. For the walk the input is cut into volumes at each
// "--VOL--", so that volume sets are fuzzed too.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/rar_internal.h"

namespace {

const char kVolumeCut[] = "--VOL--";

void walk(RarState& st, const uint8_t* data, size_t size, const char* password) {
    std::vector<RarMemoryVolume> volumes;
    const size_t cut = sizeof kVolumeCut - 1;
    size_t start = 0;
    for (size_t i = 0; i + cut <= size && volumes.size() < 7; i++) {
        if (std::memcmp(data + i, kVolumeCut, cut) != 0) continue;
        volumes.push_back({data + start, i - start});
        start = i + cut;
        i = start - 1;
    }
    volumes.push_back({data + start, size - start});
    if (!rar_walk_open_memory(st, volumes.data(), volumes.size(), password, RarWalkMode::data, nullptr)) return;
    static RarEntry entry;
    for (int n = 0; n < 4096 && rar_walk_next_with(st, &entry); n++) {
        if (entry.type != RAR_ENTRY_FILE) continue;
        unsigned char* out = nullptr;
        uint32_t out_size = 0;
        if (n % 3 != 2 && rar_walk_read_with(st, &out, &out_size)) std::free(out);
    }
    rar_walk_close_with(st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RarState* st = new RarState();
    unsigned char* out = nullptr;
    uint32_t out_size = 0;
    // One lookup without a password and one with, so that encrypted entries
    // are decrypted too; "f" is short enough for the fuzzer to find.
    if (rar_extract_from_memory(*st, &out, &out_size, "f", data, size, nullptr)) std::free(out);
    out = nullptr;
    if (rar_extract_from_memory(*st, &out, &out_size, "f", data, size, "pw")) std::free(out);
    walk(*st, data, size, "pw");
    return 0;
}
