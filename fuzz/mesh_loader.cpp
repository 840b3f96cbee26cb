// MESH1 files through the data-file layer, then drawn on the recording device
// (index ranges, empty parts; indices past the vertices are refused). The materials a mesh
// may name ("m", "x") exist as small files.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_data_dir.h"
#include "scene/mesh.h"
#include "tests/support/resource_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDevice device;
    FuzzDataDir dir;
    static bool materials_written = false;
    if (!materials_written) {
        materials_written = true;
        dir.write("m", "<m><blend srcblend='srcalpha' dstblend='one'/></m>");
        dir.write("t.bmp", bmp_picture(2, 2, 255, 0, 0));
        dir.write("x", "<m><texture file='t.bmp'/><envmap file='t.bmp'/></m>");
    }
    dir.write("f.mesh", data, size);
    MeshCache cache;
    try {
        Mesh* mesh = cache.get("f.mesh");
        mesh->draw();
        mesh->draw();
    } catch (const Failure&) {
    }
    return 0;
}
