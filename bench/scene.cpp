// Loading, state and drawing costs of meshes, scenes and materials:
//   - a MESH1 file of one million triangles through the mesh cache, against
//     reading the same file raw through the data-file layer and through stdio;
//   - a scene file of 10,000 objects sharing one mesh;
//   - one frame of that scene through the scene renderer, against the bare
//     loop of its 10,000 world-matrix and mesh draws (the floor under it), and
//     the same scene with every mesh blended (sorted back to front each frame);
//   - a material's first apply (recording its state block) against later applies.
// Everything runs on the recording device in a temporary data directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "material/material.h"
#include "render/device.h"
#include "resources/memfile.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "scene/scene_renderer.h"
#include "render/recording_backend.h"
#include "tests/support/resource_files.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kVertices = 65536;
constexpr uint32_t kTriangles = 1000000;

// The data directory and device, made once for the whole run.
struct Workspace {
    std::string dir;
    size_t mesh_bytes = 0;

    Workspace() {
        char pattern[] = "/tmp/korv-bench-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        dir = pattern;
        fs::create_directory(dir + "/data");
        if (chdir(dir.c_str()) != 0) std::abort();
        g_device = create_recording_device();

        write("plain.xml", "<m/>");
        Mesh1Writer mesh;
        mesh.magic().u32(kVertices);
        for (uint32_t i = 0; i < kVertices; ++i)
            mesh.vertex(float(i % 256), float(i / 256), 0, 0, 0, -1, 0, float(i % 256) / 256, float(i / 256) / 256);
        mesh.u32(1).text("plain.xml").u32(kTriangles);
        for (uint32_t t = 0; t < kTriangles; ++t) {
            const uint32_t a = (t * 7) % (kVertices - 2);
            mesh.u16(uint16_t(a)).u16(uint16_t(a + 1)).u16(uint16_t(a + 2));
        }
        mesh_bytes = mesh.bytes.size();
        write("big.mesh", mesh.bytes);

        write("small.mesh", Mesh1Writer().magic().u32(3).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).u32(1)
                                .part("plain.xml", {0, 1, 2}).bytes);
        write("glass.xml", "<m><blend srcblend='srcalpha' dstblend='invsrcalpha'/></m>");
        write("glass.mesh", Mesh1Writer().magic().u32(3).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).u32(1)
                                .part("glass.xml", {0, 1, 2}).bytes);
        write("big.xml", big_scene("small.mesh"));
        write("big-blended.xml", big_scene("glass.mesh"));
    }
    static std::string big_scene(const std::string& mesh) {
        std::string scene = "<scene><ambient r='0.2' g='0.2' b='0.2'/>";
        for (int i = 0; i < 10000; ++i) {
            // Every tenth object nests the next nine, with a light among them.
            if (i % 10 == 0) scene += "<object mesh='" + mesh + "'><position x='" + std::to_string(i) + "'/>";
            else scene += "<object mesh='" + mesh + "'><rotation z='0.5' w='0.8'/><scale x='2'/>"
                          "<pivot><position y='1'/></pivot></object>";
            if (i % 10 == 5) scene += "<light><diffuse r='0.5'/></light>";
            if (i % 10 == 9) scene += "</object>";
        }
        return scene + "</scene>";
    }
    ~Workspace() {
        g_device->Release();
        g_device = nullptr;
        fs::remove_all(dir);
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir + "/data/" + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

void BM_LoadMesh1M(benchmark::State& state) {
    Workspace& w = workspace();
    for (auto _ : state) {
        MeshCache cache;
        benchmark::DoNotOptimize(cache.get("big.mesh"));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.mesh_bytes));
}
BENCHMARK(BM_LoadMesh1M)->Unit(benchmark::kMillisecond);

// The floor under BM_LoadMesh1M: the same file read whole through the data-file layer.
void BM_ReadMesh1MRaw(benchmark::State& state) {
    Workspace& w = workspace();
    for (auto _ : state) {
        MemFile* file = memfile_open("big.mesh");
        benchmark::DoNotOptimize(file->data);
        memfile_close(file);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(w.mesh_bytes));
}
BENCHMARK(BM_ReadMesh1MRaw)->Unit(benchmark::kMillisecond);

void BM_LoadScene10kObjects(benchmark::State& state) {
    workspace();
    for (auto _ : state) {
        SceneCache cache;
        Scene* scene = cache.get("big.xml");
        if (scene->objects.size() != 10000) state.SkipWithError("wrong object count");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_LoadScene10kObjects)->Unit(benchmark::kMillisecond);

// A camera back from the scene's row of objects, looking along it.
Matrix bench_view() { return scene_look_at({-50, 200, -100}, {5000, 0, 0}, {0, 1, 0}); }
Matrix bench_projection() { return scene_perspective(1.0f, 4.0f / 3.0f, 1.0f, 20000.0f); }

// One frame of the scene through the renderer. The recording backend's
// record is emptied every frame, as it would otherwise grow without end.
void draw_frames(benchmark::State& state, const char* name) {
    workspace();
    SceneCache cache;
    Scene* scene = cache.get(name);
    SceneRenderer renderer(*scene);
    const Matrix view = bench_view(), projection = bench_projection();
    RecordingBackend* record = recording_backend(*g_device);
    for (auto _ : state) {
        g_device->BeginScene();
        renderer.draw(view, projection);
        g_device->EndScene();
        record->clear_events();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}

void BM_DrawScene10k(benchmark::State& state) { draw_frames(state, "big.xml"); }
BENCHMARK(BM_DrawScene10k)->Unit(benchmark::kMillisecond);

void BM_DrawScene10kBlended(benchmark::State& state) { draw_frames(state, "big-blended.xml"); }
BENCHMARK(BM_DrawScene10kBlended)->Unit(benchmark::kMillisecond);

// The floor under BM_DrawScene10k: the same 10,000 meshes with their world
// matrices already at hand, one SetTransform and Mesh::draw each, no lights,
// no ambient, no order.
void BM_DrawMeshes10kBare(benchmark::State& state) {
    workspace();
    SceneCache cache;
    Scene* scene = cache.get("big.xml");
    SceneRenderer matrices(*scene);
    const Matrix view = bench_view(), projection = bench_projection();
    RecordingBackend* record = recording_backend(*g_device);
    for (auto _ : state) {
        g_device->BeginScene();
        g_device->SetTransform(D3DTS_VIEW, &view);
        g_device->SetTransform(D3DTS_PROJECTION, &projection);
        for (size_t i = 0; i < scene->objects.size(); ++i) {
            g_device->SetTransform(D3DTS_WORLD, &matrices.draw_matrix(i));
            scene->objects[i]->mesh->draw();
        }
        g_device->EndScene();
        record->clear_events();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_DrawMeshes10kBare)->Unit(benchmark::kMillisecond);

Material blended_material() {
    Material m;
    m.srcblend = D3DBLEND_SRCALPHA;
    m.dstblend = D3DBLEND_INVSRCALPHA;
    return m;
}

void BM_MaterialFirstApply(benchmark::State& state) {
    workspace();
    Material m = blended_material();
    for (auto _ : state) {
        m.release();  // the next apply records the block again
        m.apply(true, true);
    }
    m.release();
}
BENCHMARK(BM_MaterialFirstApply);

void BM_MaterialLaterApply(benchmark::State& state) {
    workspace();
    Material m = blended_material();
    m.apply(true, true);
    for (auto _ : state) m.apply(true, true);
    m.release();
}
BENCHMARK(BM_MaterialLaterApply);

}  // namespace

BENCHMARK_MAIN();
