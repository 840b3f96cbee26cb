#include "app/capture.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/music.h"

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

// Formats a user would expect as one file, not as a directory of that name.
constexpr const char* kOtherFormats[] = {".avi", ".mov", ".webm", ".m4v", ".mpg", ".mpeg", ".ogv", ".wmv", ".flv",
                                         ".ts",  ".gif", ".png",  ".jpg", ".jpeg", ".wav", ".mp3", ".ogg",  ".flac"};

void put_number(FILE* out, float value) {
    if (std::isfinite(value))
        std::fprintf(out, "%.9g", static_cast<double>(value));
    else
        std::fputs("null", out);  // JSON has no NaN or infinity
}

}  // namespace

CaptureKind capture_kind_of(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    if (strcasecmp(extension.c_str(), ".mkv") == 0) return CaptureKind::Lossless;
    if (strcasecmp(extension.c_str(), ".mp4") == 0) return CaptureKind::Sharing;
    for (const char* other : kOtherFormats)
        if (strcasecmp(extension.c_str(), other) == 0)
            throw Failure("cannot capture to " + path + ": unknown extension " + extension +
                          " (use .mkv, .mp4, or a directory for PNG frames)");
    return CaptureKind::Pictures;
}

CaptureRecorder::CaptureRecorder(const ProgramOptions& options) : options_(options) {}

CaptureRecorder::~CaptureRecorder() {
    if (active_) {
        // Not finished: an exception bypassed finish(). Give the clock and
        // keyboard back and leave no partial files under their final names.
        if (timeline_) std::fclose(timeline_);
        std::remove((timeline_path() + ".part").c_str());
        if (audio_open_) music_capture_end();
        output_.reset();  // waits for the workers; an unfinished video file goes
        if (progress_) progress_->finish();
        platform_set_key_held(VK_ESCAPE, false);
        platform_set_clock_override(false, 0);
    }
}

std::string CaptureRecorder::path_of(const char* name) const { return (fs::path(options_.capture_dir) / name).string(); }

std::string CaptureRecorder::timeline_path() const {
    return kind_ == CaptureKind::Pictures ? path_of(kTimelineName) : options_.capture_dir + ".timeline.jsonl";
}

uint64_t CaptureRecorder::pass_offset_ms(uint64_t pass, double fps) {
    return static_cast<uint64_t>(std::floor(static_cast<double>(pass) * 1000.0 / fps));
}

void CaptureRecorder::begin() {
    kind_ = capture_kind_of(options_.capture_dir);
    std::error_code error;
    if (kind_ == CaptureKind::Pictures) {
        fs::create_directories(options_.capture_dir, error);
        if (error || !fs::is_directory(options_.capture_dir))
            throw Failure("cannot create the capture directory " + options_.capture_dir);
        remove_earlier_capture(options_.capture_dir);
    } else {
        if (fs::is_directory(options_.capture_dir, error))
            throw Failure("cannot write " + options_.capture_dir + ": it is a directory");
        fs::path parent = fs::path(options_.capture_dir).parent_path();
        if (!parent.empty()) fs::create_directories(parent, error);  // the writer says what is wrong if this failed
    }

    if (kind_ == CaptureKind::Pictures) {
        output_ = make_png_output(options_.capture_dir);
    } else {
        VideoSettings settings;
        settings.kind = kind_ == CaptureKind::Lossless ? VideoKind::Lossless : VideoKind::Sharing;
        settings.path = options_.capture_dir;
        settings.width = kScreenWidth;
        settings.height = kScreenHeight;
        settings.fps = options_.fps;
        // Frame 0 is the loading picture, shown before pass 0; pass P's
        // picture is frame P+1 and shows the sound up to P/F s.
        settings.audio_delay_frames = 1;
        output_ = make_video_output(settings);
    }

    std::string timeline = timeline_path() + ".part";
    timeline_ = std::fopen(timeline.c_str(), "wb");
    if (!timeline_) throw Failure("cannot write " + timeline);
    active_ = true;

    // The loading picture and one picture per pass.
    progress_ = std::make_unique<CaptureProgress>(stderr, options_.frames + 1);
    started_ = std::chrono::steady_clock::now();

    pass_time_ms_ = options_.clock_ms;
    platform_set_clock_override(true, pass_time_ms_);
    // Before the show starts its music, so that no sound card is opened.
    if (kind_ == CaptureKind::Pictures) {
        audio_open_ = music_capture_begin(path_of(kAudioName).c_str());
        if (!audio_open_) throw Failure("cannot write " + path_of(kAudioName));
    } else {
        CaptureOutput* output = output_.get();
        audio_open_ = music_capture_begin_samples(
            [output](const int16_t* stereo, size_t frames) { output->samples(stereo, frames); });
        if (!audio_open_) throw Failure("cannot capture the sound");
    }
}

void CaptureRecorder::device_ready(Device& device, HWND window) {
    window_ = window;
    // Nobody sees a capture's window: no pass is spent drawing into it. Each
    // picture arrives a pass late, read back while the next pass is drawn;
    // the last one when the device goes, before finish().
    Device::PresentSinkOptions options;
    options.also_show = false;
    options.one_frame_late = true;
    device.set_present_sink([this](const uint8_t* rgb, int width, int height) { write_frame(rgb, width, height); },
                            options);
}

void CaptureRecorder::write_frame(const uint8_t* rgb, int width, int height) {
    output_->frame(rgb, width, height);
    ++frames_written_;
    progress_->update(frames_written_, std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
}

void CaptureRecorder::raise_write_error() {
    std::string text = output_ ? output_->error() : std::string();
    if (!text.empty()) throw Failure(text);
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

    std::string timeline = timeline_path();
    bool timeline_ok = !std::ferror(timeline_);
    timeline_ok = std::fclose(timeline_) == 0 && timeline_ok;
    timeline_ = nullptr;

    // The last frame stays on screen for a whole pass, and its sound with it.
    if (audio_open_ && passes_run_) music_capture_advance(pass_offset_ms(passes_run_, options_.fps));
    bool audio_ok = !audio_open_ || music_capture_end();
    audio_open_ = false;

    std::string output_error;
    try {
        output_->finish();
    } catch (const Failure& failure) {
        output_error = failure.text;
    }
    output_.reset();
    progress_->finish();

    // The timeline is renamed last, and only beside a complete capture.
    if (timeline_ok && output_error.empty() && audio_ok)
        timeline_ok = std::rename((timeline + ".part").c_str(), timeline.c_str()) == 0;
    else
        std::remove((timeline + ".part").c_str());

    if (!output_error.empty()) throw Failure(output_error);
    if (!audio_ok) throw Failure("cannot write " + path_of(kAudioName));
    if (!timeline_ok) throw Failure("cannot write " + timeline);
}

int report_failure(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), nullptr, MB_OK);
    return 1;
}

void announce_capture(const char* program, const CaptureRecorder& recorder, const std::string& shown_dir) {
    std::printf("%s: wrote %llu frames to %s\n", program, static_cast<unsigned long long>(recorder.frames_written()),
                shown_dir.c_str());
}
