// Cost of one pass of the frame loop around a show that draws nothing: what
// the loop, Present and (in a capture) the PNG and timeline writing cost by
// themselves. Start-up and shutdown are left out of the figure.
//   bench_shell    time per pass: 0 plain, 1 full capture, 2 the presented
//                  picture handed over but not written (the device's share)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "run/capture.h"
#include "run/frame_loop.h"

namespace fs = std::filesystem;

namespace {

struct EmptyShow : ShowHooks {
    void load(TextureCache&, HWND) override {}
    void play() override {}
    void update() override {}
    void draw() override {}
    void key_down(WPARAM) override {}
    void stop() override {}
};

// Notes when each pass starts and ends the run after `passes` of them.
class PassTimes : public RunObserver {
public:
    PassTimes(RunObserver* inner, uint64_t passes, bool empty_sink)
        : inner_(inner), passes_(passes), empty_sink_(empty_sink) {}
    void device_ready(Device& device, HWND window) override {
        if (inner_) inner_->device_ready(device, window);
        if (empty_sink_) device.set_present_sink([](const uint8_t*, int, int) {});
    }
    void before_pass(uint64_t pass) override {
        starts.push_back(std::chrono::steady_clock::now());
        if (inner_) inner_->before_pass(pass);
        if (pass + 1 >= passes_) platform_set_key_held(VK_ESCAPE, true);
    }
    void after_update(uint64_t pass, const ShowHooks& show) override {
        if (inner_) inner_->after_update(pass, show);
    }
    std::vector<std::chrono::steady_clock::time_point> starts;

private:
    RunObserver* inner_;
    uint64_t passes_;
    bool empty_sink_;
};

constexpr uint64_t kPasses = 31;

void BM_EmptyPass(benchmark::State& state) {
    const bool capture = state.range(0) == 1;
    const bool empty_sink = state.range(0) == 2;
    fs::path dir = fs::temp_directory_path() / "korv-bench-shell";
    for (auto _ : state) {
        CaptureOptions options;
        options.path = dir.string();
        options.frames = kPasses;
        CaptureRecorder recorder(options, 800, 600);
        if (capture) recorder.begin();
        PassTimes times(capture ? &recorder : nullptr, kPasses, empty_sink);
        RunSettings settings;
        settings.require_display = false;
        settings.observer = &times;
        if (run_frames(settings, [] { return std::make_unique<EmptyShow>(); }) != 0) {
            state.SkipWithError("the run failed");
            break;
        }
        if (capture) recorder.finish();
        platform_set_key_held(VK_ESCAPE, false);
        // From the start of the second pass to the start of the last: whole passes only.
        std::chrono::duration<double> span = times.starts.back() - times.starts[1];
        state.SetIterationTime(span.count() / double(times.starts.size() - 2));
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    state.SetLabel(capture ? "capture: PNG + timeline" : empty_sink ? "picture read back, not written" : "no capture");
}
BENCHMARK(BM_EmptyPass)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
