// Importing a model of one million triangles (a 1001 x 501 vertex grid as a
// binary PLY file) with korvtool mesh import's code, against Assimp reading
// and post-processing the same file with the same steps and nothing more:
// the ratio is what building the meshes, materials and scene, handing them
// from the reading process to the writing one and writing the files add on
// top of the reading. Wall-clock time: the importer reads in a child process,
// whose processor time the caller's clock does not see.
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/import/mesh_import.h"

namespace {

namespace fs = std::filesystem;

constexpr int kColumns = 1000, kRows = 500;  // quads: 2 x 1000 x 500 = 1,000,000 triangles

struct Workspace {
    std::string dir, model;
    Workspace() {
        char pattern[] = "/tmp/korv-bench-import-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        dir = pattern;
        model = dir + "/grid.ply";
        std::ofstream out(model, std::ios::binary);
        const int vertices = (kColumns + 1) * (kRows + 1), faces = 2 * kColumns * kRows;
        out << "ply\nformat binary_little_endian 1.0\nelement vertex " << vertices
            << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << faces
            << "\nproperty list uchar int vertex_indices\nend_header\n";
        for (int r = 0; r <= kRows; ++r) {
            for (int c = 0; c <= kColumns; ++c) {
                // A gentle wave, so that the normals made for it differ.
                const float p[3] = {float(c), float(r), float((c * 7 + r * 3) % 5) * 0.1f};
                out.write(reinterpret_cast<const char*>(p), sizeof p);
            }
        }
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kColumns; ++c) {
                const int a = r * (kColumns + 1) + c, b = a + 1, d = a + kColumns + 1, e = d + 1;
                const int triangles[2][3] = {{a, b, e}, {a, e, d}};
                for (const auto& t : triangles) {
                    const unsigned char three = 3;
                    out.write(reinterpret_cast<const char*>(&three), 1);
                    out.write(reinterpret_cast<const char*>(t), sizeof t);
                }
            }
        }
    }
    ~Workspace() { fs::remove_all(dir); }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

void BM_ImportModel1M(benchmark::State& state) {
    Workspace& w = workspace();
    MeshImportOptions options;
    options.model = w.model;
    options.data_dir = w.dir + "/data";
    for (auto _ : state) {
        MeshImportResult result;
        std::string error;
        if (!mesh_import(options, result, error)) state.SkipWithError(error.c_str());
        if (result.triangles != 1000000) state.SkipWithError("wrong triangle count");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000000);
}
BENCHMARK(BM_ImportModel1M)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The peer: Assimp alone, with the importer's reading steps.
void BM_AssimpRead1M(benchmark::State& state) {
    Workspace& w = workspace();
    for (auto _ : state) {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(
            w.model, aiProcess_ValidateDataStructure | aiProcess_Triangulate | aiProcess_GenSmoothNormals |
                         aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices | aiProcess_SortByPType |
                         aiProcess_FindInvalidData);
        if (scene) scene = importer.ApplyPostProcessing(aiProcess_ConvertToLeftHanded);
        if (!scene) state.SkipWithError(importer.GetErrorString());
        benchmark::DoNotOptimize(scene);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000000);
}
BENCHMARK(BM_AssimpRead1M)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
