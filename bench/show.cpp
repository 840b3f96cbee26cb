// CPU time of one Show::update (spectrum, clock, gamma ramp), which runs once
// per frame before the scene: with no music, and with the default module
// playing through SDL's dummy audio driver.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/show.h"
#include "render/device.h"
#include "resources/texture_cache.h"

#include "render/stb.h"  // the stb library's own writer

namespace fs = std::filesystem;

namespace {

const fs::path kModule = fs::path(KORV_BIN_DIR) / ".." / "run" / "data" / "quality.xm";

// A working directory holding three tiny pictures and, when asked, the module.
class BenchDir {
public:
    explicit BenchDir(bool with_music) {
        previous_ = fs::current_path();
        path_ = fs::temp_directory_path() / ("korv-bench-show-" + std::to_string(getpid()));
        fs::create_directories(path_ / "data");
        const unsigned char pixel[4] = {40, 80, 120, 255};
        for (const char* name : {"load.png", "over.png", "report.png"})
            stbi_write_png((path_ / "data" / name).c_str(), 1, 1, 4, pixel, 4);
        if (with_music) fs::copy_file(kModule, path_ / "data" / "quality.xm");
        fs::current_path(path_);
    }
    ~BenchDir() {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

private:
    fs::path previous_, path_;
};

void run_updates(benchmark::State& state, bool with_music) {
    if (with_music && !fs::exists(kModule)) {
        state.SkipWithError("no module: build the default content first (target korv_content)");
        return;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    BenchDir dir(with_music);
    Device* previous = g_device;
    g_device = create_recording_device();
    {
        TextureCache textures;
        Show show;
        show.load(textures, nullptr);
        show.play();
        for (auto _ : state) {
            show.update();
            benchmark::DoNotOptimize(show.spectrum[20]);
        }
        show.stop();
    }
    g_device->Release();
    g_device = previous;
}

void BM_ShowUpdate_NoMusic(benchmark::State& state) { run_updates(state, false); }
void BM_ShowUpdate_MusicPlaying(benchmark::State& state) { run_updates(state, true); }

}  // namespace

BENCHMARK(BM_ShowUpdate_NoMusic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShowUpdate_MusicPlaying)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
