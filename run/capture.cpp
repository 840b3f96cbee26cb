#include "run/capture.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/failure.h"
#include "platform/music.h"
#include "platform/win32.h"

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

CaptureRecorder::CaptureRecorder(const CaptureOptions& options, int width, int height)
    : options_(options), width_(width), height_(height) {}

CaptureRecorder::~CaptureRecorder() {
    if (active_) {
        // Not finished: an exception bypassed finish(). Give the clock and
        // keyboard back and leave no partial files under their final names.
        timeline_.discard();
        clock_.reset();
        wav_.reset();
        output_.reset();  // waits for the workers; an unfinished video file goes
        if (progress_) progress_->finish();
        platform_set_key_held(VK_ESCAPE, false);
    }
}

std::string CaptureRecorder::path_of(const char* name) const { return (fs::path(options_.path) / name).string(); }

std::string CaptureRecorder::timeline_path() const {
    return kind_ == CaptureKind::Pictures ? path_of(kTimelineName) : options_.path + ".timeline.jsonl";
}

static_assert(CaptureClock::kRate == WavWriter::kRate && CaptureClock::kChannels == WavWriter::kChannels,
              "the capture's sound is written as rendered");

void CaptureRecorder::begin() {
    const std::string& path = options_.path;
    kind_ = capture_kind_of(path);
    std::error_code error;
    if (kind_ == CaptureKind::Pictures) {
        fs::create_directories(path, error);
        if (error || !fs::is_directory(path)) throw Failure("cannot create the capture directory " + path);
        remove_earlier_capture(path);
    } else {
        if (fs::is_directory(path, error)) throw Failure("cannot write " + path + ": it is a directory");
        fs::path parent = fs::path(path).parent_path();
        if (!parent.empty()) fs::create_directories(parent, error);  // the writer says what is wrong if this failed
    }

    if (kind_ == CaptureKind::Pictures) {
        output_ = make_png_output(path);
    } else {
        VideoSettings settings;
        settings.kind = kind_ == CaptureKind::Lossless ? VideoKind::Lossless : VideoKind::Sharing;
        settings.path = path;
        settings.width = width_;
        settings.height = height_;
        settings.fps = options_.fps;
        // Frame 0 is the loading picture, shown before pass 0; pass P's
        // picture is frame P+1 and shows the sound up to P/F s.
        settings.audio_delay_frames = 1;
        output_ = make_video_output(settings);
    }

    if (!timeline_.open(timeline_path())) throw Failure(timeline_.error());
    active_ = true;

    // The loading picture and one picture per pass.
    progress_ = std::make_unique<CaptureProgress>(stderr, options_.frames + 1);
    started_ = std::chrono::steady_clock::now();

    clock_ = std::make_unique<CaptureClock>(options_.clock_ms, options_.fps);
    if (kind_ == CaptureKind::Pictures) {
        wav_ = std::make_unique<WavWriter>();
        if (!wav_->open(path_of(kAudioName))) throw Failure(wav_->error());
    }
    clock_->begin();
}

void CaptureRecorder::keep_sound(const int16_t* stereo, size_t frames) {
    if (wav_)
        wav_->add(stereo, frames);
    else
        output_->samples(stereo, frames);
}

void CaptureRecorder::pull_sound_to(uint64_t ms) {
    clock_->pull_sound_to(ms, [this](const int16_t* stereo, size_t frames) { keep_sound(stereo, frames); });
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
    passes_run_ = pass + 1;
    clock_->at_pass(pass, [this](const int16_t* stereo, size_t frames) { keep_sound(stereo, frames); });

    for (const ScriptedKey& key : options_.keys) {
        if (key.pass != pass) continue;
        if (key.virtual_key == VK_ESCAPE)
            platform_set_key_held(VK_ESCAPE, true);
        else
            PostMessageA(window_, WM_KEYDOWN, static_cast<WPARAM>(key.virtual_key), 1);
    }
    if (pass + 1 >= options_.frames) platform_set_key_held(VK_ESCAPE, true);
}

void CaptureRecorder::after_update(uint64_t pass, const ShowHooks& show) {
    TimelineRecord record;
    show.write_timeline(record);
    std::fprintf(timeline_.stream(), "{\"frame\": %llu, \"time_ms\": %u%s}\n", static_cast<unsigned long long>(pass),
                 clock_->now_ms(), record.fields().c_str());
}

void CaptureRecorder::finish() {
    if (!active_) return;
    active_ = false;
    platform_set_key_held(VK_ESCAPE, false);

    // The last frame stays on screen for a whole pass, and its sound with it.
    if (passes_run_) pull_sound_to(pass_offset_ms(passes_run_, options_.fps));
    clock_->end();
    std::string sound_error;
    if (wav_ && !wav_->commit()) sound_error = wav_->error();
    wav_.reset();

    std::string output_error;
    try {
        output_->finish();
    } catch (const Failure& failure) {
        output_error = failure.text;
    }
    output_.reset();
    progress_->finish();

    // The timeline goes into place last, and only beside a complete capture.
    const std::string& error = output_error.empty() ? sound_error : output_error;
    if (!error.empty()) {
        timeline_.discard();
        throw Failure(error);
    }
    if (!timeline_.commit()) throw Failure(timeline_.error());
}

