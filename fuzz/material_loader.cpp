// Material files through the data-file layer, then recorded and applied on the
// recording device. The two textures a material may name exist as tiny files.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_data_dir.h"
#include "material/material.h"
#include "tests/support/resource_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDevice device;
    FuzzDataDir dir;
    static bool pictures_written = false;
    if (!pictures_written) {
        pictures_written = true;
        dir.write("t", bmp_picture(2, 2, 255, 0, 0));
        dir.write("e", bmp_picture(1, 1, 0, 0, 255));
    }
    dir.write("f.xml", data, size);
    MaterialCache cache;
    try {
        Material* material = cache.get("f.xml");
        material->apply(true, true);
        material->apply(true, false);
    } catch (const Failure&) {
    }
    return 0;
}
