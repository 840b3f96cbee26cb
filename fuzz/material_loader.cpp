// Fuzzes material files through the data-file layer, then records and applies
// the material on the recording device.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_data_dir.h"
#include "material/material.h"
#include "tests/support/resource_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_enter_data_dir();
    static bool pictures_written = false;
    if (!pictures_written) {
        pictures_written = true;
        fuzz_write_file("t", bmp_picture(2, 2, 255, 0, 0));
        fuzz_write_file("e", bmp_picture(1, 1, 0, 0, 255));
    }
    fuzz_write_file("f.xml", data, size);
    MaterialCache cache;
    try {
        Material* material = cache.get("f.xml");
        material->apply(true, true);
        material->apply(true, false);
    } catch (const Failure&) {
    }
    return 0;
}
