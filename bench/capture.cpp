// What a capture costs, on the default content the build made in build/run.
//
//   BM_Capture/OUTPUT    the program itself, `--capture` to a PNG directory,
//                        a .mkv or a .mp4, KORV_BENCH_PASSES passes (600: 10 s
//                        of show) at 60 fps; counter show_per_wall is show
//                        time over wall time (above 1: faster than real time),
//                        show_per_cpu show time over the CPU time of all the
//                        process's threads (on two idle cores the wall-time
//                        ratio can reach about twice that), peak_rss_mb the
//                        process's peak resident memory
//   BM_PeakRss/SECONDS   a .mkv capture of 10 s and of 60 s: the peak RSS of
//                        the longer must not grow with the length
//   BM_Pass/STAGE        one pass inside this process with the default show:
//                        render only (shown in the window), render + read-back
//                        as a plain synchronous read, render + read-back one
//                        frame late into a pixel buffer and not shown (what a
//                        capture does), and each output's whole capture
//                        including the wait for its encoders; ms per pass,
//                        and cpu_ms the CPU time of all the process's threads
//                        per pass (what to compare on a busy machine)
//   BM_PngEncoder/...    one frame of the show to PNG: the stb library's writer
//                        with no filter (the peer), libpng and libspng at zlib
//                        level 1 with a fixed filter or all five, and the
//                        capture's own encoder (libdeflate level 1, no
//                        filter); ms and bytes per frame
//   BM_VideoEncoder/KIND one frame into the .mkv or .mp4 writer, with its sound
//
// The ratios, not the absolute times, are what to compare: this machine is shared.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <spng.h>

#include "app/show.h"
#include "run/capture.h"
#include "run/capture_output.h"
#include "run/frame_loop.h"
#include "run/video_writer.h"
#include "platform/win32.h"
#include "render/image_layer.h"
#include "render/stb.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const fs::path kRunDir = fs::path(KORV_BIN_DIR) / ".." / "run";
const fs::path kProgram = fs::path(KORV_BIN_DIR) / "korvandelit";

uint64_t bench_passes() {
    const char* text = std::getenv("KORV_BENCH_PASSES");
    long value = text ? std::atol(text) : 0;
    return value > 0 ? uint64_t(value) : 600;
}

fs::path scratch(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("korv-bench-capture-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir / name;
}

struct ChildRun {
    bool ok = false;
    double wall = 0;
    double cpu = 0;  // user + system seconds of the process and all its threads
    double peak_rss_mb = 0;
};

ChildRun run_capture(const fs::path& out, uint64_t passes) {
    ChildRun run;
    std::string frames = std::to_string(passes);
    std::vector<std::string> args = {kProgram.string(), "-C", kRunDir.string(), "--capture", out.string(),
                                     "--frames", frames};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage = {};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peak_rss_mb = double(usage.ru_maxrss) / 1024.0;
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

void remove_output(const fs::path& out) {
    std::error_code ignored;
    fs::remove_all(out, ignored);
    fs::remove(out.string() + ".timeline.jsonl", ignored);
}

bool have_content(benchmark::State& state) {
    if (fs::exists(kRunDir / "gorvex.yo") && fs::exists(kProgram)) return true;
    state.SkipWithError("build korvandelit and the default content (target korv_content) first");
    return false;
}

const char* const kOutputs[] = {"frames", "show.mkv", "show.mp4"};

void BM_Capture(benchmark::State& state) {
    if (!have_content(state)) return;
    const uint64_t passes = bench_passes();
    fs::path out = scratch(kOutputs[state.range(0)]);
    ChildRun run;
    for (auto _ : state) {
        run = run_capture(out, passes);
        if (!run.ok) {
            state.SkipWithError("the capture failed");
            break;
        }
        state.SetIterationTime(run.wall);
        remove_output(out);
    }
    state.counters["show_per_wall"] = (double(passes) / 60.0) / run.wall;
    // On a machine shared with other work the wall time says more about the
    // others than about us: show time per CPU second, and what that gives on
    // two otherwise idle cores when the work spreads over both.
    state.counters["show_per_cpu"] = (double(passes) / 60.0) / run.cpu;
    state.counters["cpu_s"] = run.cpu;
    state.counters["peak_rss_mb"] = run.peak_rss_mb;
    state.SetLabel(kOutputs[state.range(0)]);
}
BENCHMARK(BM_Capture)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_PeakRss(benchmark::State& state) {
    if (!have_content(state)) return;
    fs::path out = scratch("long.mkv");
    ChildRun run;
    for (auto _ : state) {
        run = run_capture(out, uint64_t(state.range(0)) * 60);
        if (!run.ok) {
            state.SkipWithError("the capture failed");
            break;
        }
        state.SetIterationTime(run.wall);
        remove_output(out);
    }
    state.counters["peak_rss_mb"] = run.peak_rss_mb;
}
BENCHMARK(BM_PeakRss)->Arg(10)->Arg(60)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// CPU seconds of every thread of this process, the rasteriser's and the
// encoders' included.
double process_cpu_seconds() {
    timespec t = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Times every pass of an in-process run and ends it after `passes`.
class PassClock : public RunObserver {
public:
    enum Sink { None, Plain, Late };
    PassClock(RunObserver* inner, uint64_t passes, Sink sink) : inner_(inner), passes_(passes), sink_(sink) {}
    void device_ready(Device& device, HWND window) override {
        if (inner_) inner_->device_ready(device, window);
        Device::PresentSinkOptions late;
        late.also_show = false;
        late.one_frame_late = true;
        if (sink_ == Plain) device.set_present_sink([](const uint8_t*, int, int) {});
        if (sink_ == Late) device.set_present_sink([](const uint8_t*, int, int) {}, late);
    }
    void before_pass(uint64_t pass) override {
        if (pass == 1) {
            start = std::chrono::steady_clock::now();
            cpu_start = process_cpu_seconds();
        }
        if (inner_) inner_->before_pass(pass);
        if (pass + 1 >= passes_) platform_set_key_held(VK_ESCAPE, true);
    }
    void after_update(uint64_t pass, const ShowHooks& show) override {
        if (inner_) inner_->after_update(pass, show);
    }
    std::chrono::steady_clock::time_point start;
    double cpu_start = 0;

private:
    RunObserver* inner_;
    uint64_t passes_;
    Sink sink_;
};

const char* const kStages[] = {"render",        "render + read-back", "render + late read-back, not shown",
                               "PNG directory", ".mkv",               ".mp4"};

void BM_Pass(benchmark::State& state) {
    if (!have_content(state)) return;
    const int stage = int(state.range(0));
    const uint64_t passes = 121;
    fs::path previous = fs::current_path();
    fs::current_path(kRunDir);
    const bool capture = stage >= 3;
    fs::path out = scratch(stage == 3 ? "pass-frames" : stage == 4 ? "pass.mkv" : "pass.mp4");
    double cpu_ms = 0;
    for (auto _ : state) {
        CaptureOptions options;
        options.path = out.string();
        options.frames = passes;
        CaptureRecorder recorder(options, kShowWidth, kShowHeight);
        if (capture) recorder.begin();
        PassClock clock(capture ? &recorder : nullptr, passes,
                        stage == 1 ? PassClock::Plain : stage == 2 ? PassClock::Late : PassClock::None);
        RunSettings settings;
        settings.require_display = false;
        settings.observer = &clock;
        if (run_frames(settings, [] { return std::make_unique<Show>(); }) != 0) {
            state.SkipWithError("the run failed");
            break;
        }
        if (capture) recorder.finish();  // the queued work is part of the cost
        platform_set_key_held(VK_ESCAPE, false);
        std::chrono::duration<double> span = std::chrono::steady_clock::now() - clock.start;
        state.SetIterationTime(span.count() / double(passes - 1));
        cpu_ms = (process_cpu_seconds() - clock.cpu_start) * 1000.0 / double(passes - 1);
        remove_output(out);
    }
    fs::current_path(previous);
    state.counters["cpu_ms"] = cpu_ms;
    state.SetLabel(kStages[stage]);
}
BENCHMARK(BM_Pass)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A few frames of the show as it is captured, read once.
const std::vector<std::vector<uint8_t>>& show_frames() {
    static std::vector<std::vector<uint8_t>> frames;
    if (!frames.empty()) return frames;
    fs::path dir = scratch("sample-frames");
    // Spread over the first ten seconds: the opening frames alone compress
    // unlike the rest of the show and flatter some encoders.
    if (!run_capture(dir, 600).ok) return frames;
    for (int i = 25; i <= 600; i += 25) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", i);
        int w = 0, h = 0, n = 0;
        unsigned char* rgb = stbi_load((dir / name).c_str(), &w, &h, &n, 3);
        if (rgb && w == kShowWidth && h == kShowHeight) frames.emplace_back(rgb, rgb + size_t(w) * h * 3);
        stbi_image_free(rgb);
    }
    remove_output(dir);
    return frames;
}

std::vector<uint8_t> encode_stb(const uint8_t* rgb, int w, int h) {
    stbi_write_force_png_filter = 0;
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* o = static_cast<std::vector<uint8_t>*>(context);
            o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, 3, rgb, w * 3);
    return out;
}

std::vector<uint8_t> encode_libpng(const uint8_t* rgb, int w, int h, int filters) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, rgb + size_t(y) * w * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> encode_spng(const uint8_t* rgb, int w, int h, int filters) {
    std::vector<uint8_t> out;
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) return out;
    spng_ihdr header = {};
    header.width = uint32_t(w);
    header.height = uint32_t(h);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    bool ok = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) == 0 &&
              spng_set_option(ctx, SPNG_FILTER_CHOICE, filters) == 0 &&
              spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1) == 0 && spng_set_ihdr(ctx, &header) == 0 &&
              spng_encode_image(ctx, rgb, size_t(w) * h * 3, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
    if (ok) {
        int error = 0;
        size_t size = 0;
        auto* bytes = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
        if (bytes && !error) out.assign(bytes, bytes + size);
        std::free(bytes);
    }
    spng_ctx_free(ctx);
    return out;
}

enum Encoder { Stb, LibpngNone, LibpngSub, LibpngAll, SpngNone, SpngSub, SpngUp, SpngAll, Capture };
const char* const kEncoders[] = {"stb, no filter",  "libpng 1, none", "libpng 1, sub", "libpng 1, all five",
                                 "libspng 1, none", "libspng 1, sub", "libspng 1, up", "libspng 1, all five",
                                 "capture: libdeflate 1, none"};

void BM_PngEncoder(benchmark::State& state) {
    const auto& frames = show_frames();
    if (frames.empty()) {
        state.SkipWithError("no frames of the show");
        return;
    }
    const auto encoder = Encoder(state.range(0));
    size_t bytes = 0, count = 0;
    for (auto _ : state) {
        const uint8_t* rgb = frames[count % frames.size()].data();
        std::vector<uint8_t> png;
        switch (encoder) {
            case Stb: png = encode_stb(rgb, kShowWidth, kShowHeight); break;
            case LibpngNone: png = encode_libpng(rgb, kShowWidth, kShowHeight, PNG_FILTER_NONE); break;
            case LibpngSub: png = encode_libpng(rgb, kShowWidth, kShowHeight, PNG_FILTER_SUB); break;
            case LibpngAll: png = encode_libpng(rgb, kShowWidth, kShowHeight, PNG_ALL_FILTERS); break;
            case SpngNone: png = encode_spng(rgb, kShowWidth, kShowHeight, SPNG_FILTER_CHOICE_NONE); break;
            case SpngSub: png = encode_spng(rgb, kShowWidth, kShowHeight, SPNG_FILTER_CHOICE_SUB); break;
            case SpngUp: png = encode_spng(rgb, kShowWidth, kShowHeight, SPNG_FILTER_CHOICE_UP); break;
            case SpngAll: png = encode_spng(rgb, kShowWidth, kShowHeight, SPNG_FILTER_CHOICE_ALL); break;
            case Capture: png = encode_png_rgb(rgb, kShowWidth, kShowHeight); break;
        }
        bytes += png.size();
        ++count;
    }
    state.counters["kb_per_frame"] = double(bytes) / double(count) / 1024.0;
    state.SetLabel(kEncoders[encoder]);
}
BENCHMARK(BM_PngEncoder)->DenseRange(Stb, Capture)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_VideoEncoder(benchmark::State& state) {
    const auto& frames = show_frames();
    if (frames.empty()) {
        state.SkipWithError("no frames of the show");
        return;
    }
    VideoSettings settings;
    settings.kind = state.range(0) == 0 ? VideoKind::Lossless : VideoKind::Sharing;
    settings.path = scratch(settings.kind == VideoKind::Lossless ? "encode.mkv" : "encode.mp4").string();
    std::vector<int16_t> sound(735 * 2, 0);
    size_t count = 0;
    {
        VideoWriter writer(settings);
        for (auto _ : state) {
            writer.add_frame(frames[count % frames.size()].data());
            writer.add_samples(sound.data(), 735);
            ++count;
        }
        writer.finish();  // after the timed loop: the flush is not a frame's cost
    }
    state.counters["mb_per_frame"] = double(fs::file_size(settings.path)) / double(count) / (1024.0 * 1024.0);
    fs::remove(settings.path);
    state.SetLabel(settings.kind == VideoKind::Lossless ? "mkv: libx264rgb qp 0 + FLAC" : "mp4: libx264 CRF 18 + AAC");
}
BENCHMARK(BM_VideoEncoder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(scratch("").parent_path(), ignored);
    return 0;
}
