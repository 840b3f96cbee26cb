#include "app/capture.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/music.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* kTimelineName = "timeline.jsonl";
constexpr const char* kAudioName = "audio.wav";

// frame-NNNNNN.png, as this recorder names its frames.
bool is_frame_file(const std::string& name) {
    if (name.size() < 16 || name.compare(0, 6, "frame-") != 0) return false;
    if (name.compare(name.size() - 4, 4, ".png") != 0) return false;
    for (size_t i = 6; i + 4 < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// A capture into a directory that held an earlier, longer one must not leave
// that one's frames behind, or the two could not be told apart.
void remove_earlier_capture(const fs::path& dir) {
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ignored)) {
        std::string name = entry.path().filename().string();
        if (is_frame_file(name) || name == kTimelineName || name == kAudioName) fs::remove(entry.path(), ignored);
    }
}

void put_number(FILE* out, float value) {
    if (std::isfinite(value))
        std::fprintf(out, "%.9g", static_cast<double>(value));
    else
        std::fputs("null", out);  // JSON has no NaN or infinity
}

}  // namespace

CaptureRecorder::CaptureRecorder(const ProgramOptions& options) : options_(options) {}

CaptureRecorder::~CaptureRecorder() {
    if (active_) {
        // Not finished: an exception bypassed finish(). Give the clock and
        // keyboard back and leave no partial files under their final names.
        if (timeline_) std::fclose(timeline_);
        std::remove((path_of(kTimelineName) + ".part").c_str());
        if (audio_open_) music_capture_end();
        platform_set_key_held(VK_ESCAPE, false);
        platform_set_clock_override(false, 0);
    }
}

std::string CaptureRecorder::path_of(const char* name) const { return (fs::path(options_.capture_dir) / name).string(); }

uint64_t CaptureRecorder::pass_offset_ms(uint64_t pass, double fps) {
    return static_cast<uint64_t>(std::floor(static_cast<double>(pass) * 1000.0 / fps));
}

void CaptureRecorder::begin() {
    std::error_code error;
    fs::create_directories(options_.capture_dir, error);
    if (error || !fs::is_directory(options_.capture_dir))
        throw Failure("cannot create the capture directory " + options_.capture_dir);
    remove_earlier_capture(options_.capture_dir);

    std::string timeline = path_of(kTimelineName) + ".part";
    timeline_ = std::fopen(timeline.c_str(), "wb");
    if (!timeline_) throw Failure("cannot write " + timeline);
    active_ = true;

    pass_time_ms_ = options_.clock_ms;
    platform_set_clock_override(true, pass_time_ms_);
    // Before the show starts its music, so that no sound card is opened.
    audio_open_ = music_capture_begin(path_of(kAudioName).c_str());
    if (!audio_open_) throw Failure("cannot write " + path_of(kAudioName));
}

void CaptureRecorder::device_ready(Device& device, HWND window) {
    window_ = window;
    device.set_present_sink([this](const uint8_t* rgb, int width, int height) { write_frame(rgb, width, height); });
}

void CaptureRecorder::write_frame(const uint8_t* rgb, int width, int height) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frames_written_));
    std::string path = path_of(name);
    // Trying every row filter costs the writer most of its time and saves
    // little on these pictures; no filter writes a frame two to three times faster.
    stbi_write_force_png_filter = 0;
    if (!stbi_write_png(path.c_str(), width, height, 3, rgb, width * 3) && write_error_.empty())
        write_error_ = "cannot write " + path;
    ++frames_written_;
}

void CaptureRecorder::raise_write_error() {
    if (!write_error_.empty()) throw Failure(write_error_);
}

void CaptureRecorder::before_pass(uint64_t pass) {
    raise_write_error();  // the sink cannot raise from inside Present
    uint64_t offset = pass_offset_ms(pass, options_.fps);
    passes_run_ = pass + 1;
    pass_time_ms_ = static_cast<uint32_t>(options_.clock_ms + offset);  // wraps at 2^32 like the live clock
    platform_set_clock_override(true, pass_time_ms_);
    music_capture_advance(offset);

    for (const ScriptedKey& key : options_.keys) {
        if (key.pass != pass) continue;
        if (key.virtual_key == VK_ESCAPE)
            platform_set_key_held(VK_ESCAPE, true);
        else
            PostMessageA(window_, WM_KEYDOWN, static_cast<WPARAM>(key.virtual_key), 1);
    }
    if (pass + 1 >= options_.frames) platform_set_key_held(VK_ESCAPE, true);
}

void CaptureRecorder::after_update(uint64_t pass, const float* spectrum, int32_t scroll) {
    std::fprintf(timeline_, "{\"frame\": %llu, \"time_ms\": %u, \"scroll\": %d, \"spectrum\": [",
                 static_cast<unsigned long long>(pass), pass_time_ms_, scroll);
    for (int i = 0; i < 256; ++i) {
        if (i) std::fputs(", ", timeline_);
        put_number(timeline_, spectrum[i]);
    }
    std::fputs("]}\n", timeline_);
}

void CaptureRecorder::finish() {
    if (!active_) return;
    active_ = false;
    platform_set_key_held(VK_ESCAPE, false);
    platform_set_clock_override(false, 0);

    std::string timeline = path_of(kTimelineName);
    bool timeline_ok = !std::ferror(timeline_);
    timeline_ok = std::fclose(timeline_) == 0 && timeline_ok;
    timeline_ = nullptr;
    if (timeline_ok) timeline_ok = std::rename((timeline + ".part").c_str(), timeline.c_str()) == 0;
    if (!timeline_ok) std::remove((timeline + ".part").c_str());

    // The last frame stays on screen for a whole pass, and its sound with it.
    if (audio_open_ && passes_run_) music_capture_advance(pass_offset_ms(passes_run_, options_.fps));
    bool audio_ok = !audio_open_ || music_capture_end();
    audio_open_ = false;

    raise_write_error();
    if (!timeline_ok) throw Failure("cannot write " + timeline);
    if (!audio_ok) throw Failure("cannot write " + path_of(kAudioName));
}

int report_failure(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), nullptr, MB_OK);
    return 1;
}

void announce_capture(const char* program, const CaptureRecorder& recorder, const std::string& shown_dir) {
    std::printf("%s: wrote %llu frames to %s\n", program, static_cast<unsigned long long>(recorder.frames_written()),
                shown_dir.c_str());
}
