// Fuzzes MESH1 loading through the data-file layer, then draws what loaded on
// the recording device (index ranges, empty parts, indices past the vertices).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_data_dir.h"
#include "scene/mesh.h"
#include "tests/support/resource_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_enter_data_dir();
    static bool materials_written = false;
    if (!materials_written) {
        materials_written = true;
        fuzz_write_file("m", "<m><blend srcblend='srcalpha' dstblend='one'/></m>");
        fuzz_write_file("t.bmp", bmp_picture(2, 2, 255, 0, 0));
        fuzz_write_file("x", "<m><texture file='t.bmp'/><envmap file='t.bmp'/></m>");
    }
    fuzz_write_file("f.mesh", data, size);
    MeshCache cache;
    try {
        Mesh* mesh = cache.get("f.mesh");
        mesh->draw();
        mesh->draw();
    } catch (const Failure&) {
    }
    return 0;
}
