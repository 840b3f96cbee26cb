// Arbitrary bytes as the resource archive "gorvex.yo", read through the
// data-file layer as the program reads it: the program's password, names that
// match whatever their letter case and separators, the header walk that tells
// a damaged entry from an absent one, and the fall back to data/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_data_dir.h"
#include "resources/memfile.h"

namespace {

int g_notices = 0;
void count_notice(const char*, const char*) { ++g_notices; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDataDir dir;
    static bool ready = false;
    if (!ready) {
        ready = true;
        memfile_set_archive_notice(count_notice);
        dir.write("a_b", std::string("from data/"));
    }
    dir.write("gorvex.yo", data, size, /*in_data=*/false);
    for (const char* name : {"f", "A/B"}) {
        MemFile* file = memfile_open(name);
        if (!file) continue;
        unsigned char head[4];
        memfile_read(head, 1, sizeof head, file);
        std::free(memfile_read_string(file));
        memfile_read(head, 2, 2, file);
        memfile_close(file);
    }
    return 0;
}
