#include "run/capture.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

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

// What a capture puts in its directory; an earlier capture's such files go
// with it, or two captures of different lengths could not be told apart.
bool is_capture_file(const std::string& name) {
    return is_frame_file(name) || name == kTimelineName || name == kAudioName;
}

// Makes a new, empty directory beside `target` named ".NAME.WHAT-RANDOM",
// hidden and unlikely to meet anything of the user's; its path, or empty with
// errno set.
std::string make_hidden_sibling(const fs::path& target, const char* what) {
    std::string name = target.filename().string().substr(0, 160);
    std::random_device seed;
    std::mt19937_64 random((uint64_t(seed()) << 32) ^ seed() ^ uint64_t(getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        fs::path candidate = target.parent_path() / ("." + name + "." + what + "-" + suffix);
        if (mkdir(candidate.c_str(), 0777) == 0) return candidate.string();
        if (errno != EEXIST) return "";
    }
    errno = EEXIST;
    return "";
}

// Moves the named entries from one directory to another; false (errno set)
// at the first that cannot go, the ones before it already moved.
bool move_entries(const std::vector<std::string>& names, const fs::path& from, const fs::path& to, size_t* moved) {
    for (*moved = 0; *moved < names.size(); ++*moved)
        if (std::rename((from / names[*moved]).c_str(), (to / names[*moved]).c_str()) != 0) return false;
    return true;
}

// Whether `dir` is the working directory or holds it, ours or the shell's
// that started us: swapping it for another would leave the shell in a
// directory that is gone.
bool holds_working_directory(const fs::path& dir) {
    std::error_code error;
    const fs::path held = fs::canonical(dir, error);
    if (error) return false;
    std::vector<fs::path> places = {fs::current_path(error)};
    if (const char* shell = std::getenv("PWD")) places.push_back(shell);
    for (const fs::path& place : places) {
        const fs::path resolved = fs::canonical(place, error);
        if (error) continue;
        auto at = std::mismatch(held.begin(), held.end(), resolved.begin(), resolved.end());
        if (at.first == held.end()) return true;
    }
    return false;
}

volatile sig_atomic_t g_signal_received = 0;

extern "C" void note_capture_signal(int number) {
    if (!g_signal_received) g_signal_received = number;
}

// Even when the process was started with the signal ignored, as a shell
// starts a job in the background: stopping a capture costs nothing but the
// capture, and `kill -INT` should do what it says.
void catch_signal(int number, struct sigaction* old) {
    struct sigaction action = {};
    action.sa_handler = note_capture_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(number, &action, old);
}

}  // namespace

CaptureSignals::CaptureSignals() {
    g_signal_received = 0;
    catch_signal(SIGINT, &old_interrupt_);
    catch_signal(SIGTERM, &old_terminate_);
}

CaptureSignals::~CaptureSignals() {
    sigaction(SIGINT, &old_interrupt_, nullptr);
    sigaction(SIGTERM, &old_terminate_, nullptr);
}

int CaptureSignals::received() { return g_signal_received; }

CaptureKind capture_kind_of(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    if (strcasecmp(extension.c_str(), ".mkv") == 0) return CaptureKind::Lossless;
    if (strcasecmp(extension.c_str(), ".mp4") == 0) return CaptureKind::Sharing;
    std::string refused = capture_path_mistake(path);
    if (!refused.empty()) throw Failure(refused);
    return CaptureKind::Pictures;
}

CaptureRecorder::CaptureRecorder(const CaptureOptions& options, int width, int height)
    : options_(options), width_(width), height_(height) {}

CaptureRecorder::~CaptureRecorder() { abandon(); }

std::string CaptureRecorder::path_of(const char* name) const { return (fs::path(staging_) / name).string(); }

std::string CaptureRecorder::timeline_path() const {
    return kind_ == CaptureKind::Pictures ? path_of(kTimelineName) : options_.path + ".timeline.jsonl";
}

// Messages name the files where the user will look for them, not in the
// hidden directory they are written to first.
std::string CaptureRecorder::as_named(std::string text) const {
    if (staging_.empty()) return text;
    size_t at = text.find(staging_);
    if (at != std::string::npos) text.replace(at, staging_.size(), named_);
    return text;
}

static_assert(CaptureClock::kRate == WavWriter::kRate && CaptureClock::kChannels == WavWriter::kChannels,
              "the capture's sound is written as rendered");

void CaptureRecorder::begin() {
    const std::string& path = options_.path;
    kind_ = capture_kind_of(path);
    std::error_code error;
    if (kind_ == CaptureKind::Pictures) {
        prepare_directory();
    } else {
        if (fs::is_directory(path, error)) throw Failure("cannot write " + path + ": it is a directory");
        // The writer says what is wrong if this failed.
        if (fs::path(path).has_parent_path()) make_parents(fs::path(path).parent_path().string());
    }

    if (kind_ == CaptureKind::Pictures) {
        output_ = make_png_output(staging_);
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

    active_ = true;  // from here on, abandon() has something to give back
    if (!timeline_.open(timeline_path())) throw Failure(as_named(timeline_.error()));

    // The loading picture and one picture per pass.
    progress_ = std::make_unique<CaptureProgress>(stderr, options_.frames + 1);
    started_ = std::chrono::steady_clock::now();

    clock_ = std::make_unique<CaptureClock>(options_.clock_ms, options_.fps);
    if (kind_ == CaptureKind::Pictures) {
        wav_ = std::make_unique<WavWriter>();
        if (!wav_->open(path_of(kAudioName))) throw Failure(as_named(wav_->error()));
    }
    clock_->begin();
}

void CaptureRecorder::keep_sound(const int16_t* stereo, size_t frames) {
    if (wav_)
        wav_->add(stereo, frames);
    else
        output_->samples(stereo, frames);
}

// The directories up to PATH's parent, noting the ones made so that a
// capture that fails can take them away again.
void CaptureRecorder::make_parents(const std::string& parent) {
    std::error_code error;
    fs::path missing;
    for (fs::path at = parent; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
        missing = at;
        if (at == at.parent_path()) break;
    }
    if (missing.empty()) return;
    made_from_ = missing.string();
    made_to_ = parent;
    fs::create_directories(parent, error);
}

void CaptureRecorder::prepare_directory() {
    const std::string& path = options_.path;
    fs::path named = fs::path(path).lexically_normal();
    if (!named.has_filename()) named = named.parent_path();  // "out/" is "out"
    named_ = named.string();
    std::error_code error;
    fs::path target = named;
    // A link to a directory stays a link; the capture replaces what it points to.
    if (fs::is_symlink(named, error)) target = fs::weakly_canonical(named, error);
    fs::file_status status = fs::status(target, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw Failure("cannot create the capture directory " + path + ": " + error.message());
    if (fs::exists(status) && !fs::is_directory(status)) throw Failure("cannot create the capture directory " + path);
    if (!target.has_filename() || target == target.root_path())
        throw Failure("cannot create the capture directory " + path + ": it cannot be replaced");
    target_ = target.string();

    make_parents(target.parent_path().string());
    staging_ = make_hidden_sibling(target, "capture");
    if (staging_.empty()) {
        int saved = errno;
        remove_what_was_made();
        throw Failure("cannot create the capture directory " + path + ": " + std::strerror(saved));
    }
}

// Swaps the finished directory in for PATH: everything there that is not a
// capture's moves into it first, then one exchange of the two names, so that
// at every moment PATH is either the earlier directory or the new one.
void CaptureRecorder::put_in_place() {
    const fs::path target = target_, staging = staging_;
    auto fail = [&](int number) {
        throw Failure("cannot write " + named_ + ": " + std::strerror(number));
    };
    struct stat earlier;
    if (lstat(target.c_str(), &earlier) != 0) {
        if (errno != ENOENT) fail(errno);
        if (std::rename(staging.c_str(), target.c_str()) != 0) fail(errno);
        staging_.clear();
        return;
    }
    if (!S_ISDIR(earlier.st_mode)) throw Failure("cannot create the capture directory " + options_.path);
    if (holds_working_directory(target)) {
        put_in_place_file_by_file();
        return;
    }
    chmod(staging.c_str(), earlier.st_mode & 07777);

    std::vector<std::string> kept;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(target, error)) {
        std::string name = entry.path().filename().string();
        if (!is_capture_file(name)) kept.push_back(name);
    }
    if (error) fail(error.value());
    size_t moved = 0;
    auto put_back = [&](int number) {
        size_t ignored = 0;
        move_entries(std::vector<std::string>(kept.begin(), kept.begin() + long(moved)), staging, target, &ignored);
        fail(number);
    };
    if (!move_entries(kept, target, staging, &moved)) put_back(errno);

    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        fs::remove_all(staging, error);  // the earlier directory, now under the hidden name
        staging_.clear();
        return;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) put_back(errno);

    // A file system without the exchange: the earlier directory goes aside
    // for the moment it takes to rename the new one in.
    std::string aside = make_hidden_sibling(target, "earlier");
    if (aside.empty() || std::rename(target.c_str(), aside.c_str()) != 0) {
        int saved = errno;
        if (!aside.empty()) rmdir(aside.c_str());
        put_back(saved);
    }
    if (std::rename(staging.c_str(), target.c_str()) != 0) {
        int saved = errno;
        std::rename(aside.c_str(), target.c_str());
        put_back(saved);
    }
    staging_.clear();
    fs::remove_all(aside, error);
}

// The directory stays and each file of the capture is renamed into it, then
// what is left of the earlier capture goes. Each file changes in one step, but
// a failure half-way leaves the files moved so far.
void CaptureRecorder::put_in_place_file_by_file() {
    const fs::path target = target_, staging = staging_;
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(staging, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (std::rename((staging / name).c_str(), (target / name).c_str()) != 0)
            throw Failure("cannot write " + (fs::path(named_) / name).string() + ": " + std::strerror(errno));
    for (const fs::directory_entry& entry : fs::directory_iterator(target, error)) {
        std::string name = entry.path().filename().string();
        if (is_capture_file(name) && !std::binary_search(names.begin(), names.end(), name))
            fs::remove(entry.path(), error);
    }
    fs::remove(staging, error);
    staging_.clear();
}

void CaptureRecorder::remove_what_was_made() {
    std::error_code ignored;
    if (!staging_.empty()) fs::remove_all(staging_, ignored);
    staging_.clear();
    if (!made_from_.empty()) {
        // Only while empty: whatever else has come to be there stays.
        for (fs::path at = made_to_; fs::remove(at, ignored) && at != made_from_; at = at.parent_path()) {
        }
    }
    made_from_.clear();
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
    if (!text.empty()) throw Failure(as_named(text));
}

void CaptureRecorder::before_pass(uint64_t pass) {
    raise_write_error();  // the sink cannot raise from inside Present
    if (CaptureSignals::received()) {
        // This pass is the last; the caller abandons what it made.
        platform_set_key_held(VK_ESCAPE, true);
        return;
    }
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
    std::string error = output_error.empty() ? sound_error : output_error;
    if (error.empty() && !timeline_.commit()) error = timeline_.error();
    if (error.empty() && kind_ == CaptureKind::Pictures) {
        try {
            put_in_place();
        } catch (const Failure& failure) {
            error = failure.text;
        }
    }
    if (!error.empty()) {
        error = as_named(error);
        timeline_.discard();
        remove_what_was_made();
        throw Failure(error);
    }
    made_from_.clear();  // they hold the capture now
}

void CaptureRecorder::abandon() {
    if (active_) {
        active_ = false;
        // Give the clock and keyboard back and leave no partial files under
        // their final names.
        timeline_.discard();
        clock_.reset();
        wav_.reset();
        output_.reset();  // waits for the workers; an unfinished video file goes
        if (progress_) progress_->finish();
        platform_set_key_held(VK_ESCAPE, false);
    }
    remove_what_was_made();
}
