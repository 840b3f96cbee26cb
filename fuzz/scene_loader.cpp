// Scene files through the data-file layer; the mesh ("a") and material ("m")
// they may name exist as small files.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_data_dir.h"
#include "scene/scene.h"
#include "tests/support/resource_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDevice device;
    FuzzDataDir dir;
    static bool meshes_written = false;
    if (!meshes_written) {
        meshes_written = true;
        dir.write("m", "<m/>");
        Mesh1Writer mesh;
        mesh.magic().u32(3).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).u32(1).part("m", {0, 1, 2});
        dir.write("a", mesh.bytes);
    }
    dir.write("f.xml", data, size);
    SceneCache cache;
    try {
        Scene* scene = cache.get("f.xml");
        for (const auto& node : scene->objects) node->local_matrix();
    } catch (const Failure&) {
    }
    return 0;
}
