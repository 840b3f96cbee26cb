// Fuzzes scene files through the data-file layer; the meshes and materials
// they may name exist as small data files.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_data_dir.h"
#include "scene/scene.h"
#include "tests/support/resource_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_enter_data_dir();
    static bool meshes_written = false;
    if (!meshes_written) {
        meshes_written = true;
        fuzz_write_file("m", "<m/>");
        Mesh1Writer mesh;
        mesh.magic().u32(3).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).u32(1).part("m", {0, 1, 2});
        fuzz_write_file("a", mesh.bytes);
    }
    fuzz_write_file("f.xml", data, size);
    SceneCache cache;
    try {
        Scene* scene = cache.get("f.xml");
        for (const auto& node : scene->objects) node->local_matrix();
    } catch (const Failure&) {
    }
    return 0;
}
