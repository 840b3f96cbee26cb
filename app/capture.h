// A capture: the run recorded instead of shown, the same on every run.
//
// Every clock follows the pass number of the frame loop: pass P runs at
// clock-ms + P*1000/F ms for timeGetTime, GetTickCount and the performance
// counter, and the music is rendered up to P*1000/F ms; at the end up to the
// end of the last pass, so N passes give N*1000/F ms of sound. Each Present becomes
// DIR/frame-NNNNNN.png (800x600 RGB, gamma applied, numbered from 000000, the
// loading picture first), the sound DIR/audio.wav, and each pass one line of
// DIR/timeline.jsonl: {"frame": P, "time_ms": T, "scroll": S, "spectrum": [...]}.
// A PATH ending in .mkv or .mp4 is one video file instead (app/video_writer.h):
// the same pictures and sound, the sound starting with frame 1 (pass 0's
// picture), so that each pass's picture appears as the sound it was drawn
// from is heard; the timeline goes to PATH.timeline.jsonl. A PATH with the
// extension of another picture, sound or video format is refused rather than
// made a directory of that name.
// Pictures and sound are encoded on worker threads (app/capture_output.h).
// On a terminal, standard error shows how far the capture has got.
// Scripted keys arrive as they would from the keyboard: Up/Down as key-press
// messages, Escape held for the poll; after the last pass Escape is held too.
//
// How to call it: begin() before the run (it raises Failure when DIR cannot
// be written), pass the recorder as the run's observer, finish() after it;
// run_capture below does all three around any show. It never opens a sound
// card or shows a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "app/capture_output.h"
#include "app/capture_progress.h"

#include "app/frame_loop.h"
#include "app/program.h"

enum class CaptureKind { Pictures, Lossless, Sharing };
// Raises Failure for an extension that names another file format.
CaptureKind capture_kind_of(const std::string& path);

class CaptureRecorder : public RunObserver {
public:
    explicit CaptureRecorder(const ProgramOptions& options);
    ~CaptureRecorder() override;
    CaptureRecorder(const CaptureRecorder&) = delete;
    CaptureRecorder& operator=(const CaptureRecorder&) = delete;

    void begin();
    // Completes the files and lets the clock run free again. Raises Failure
    // when a file could not be written completely.
    void finish();

    void device_ready(Device& device, HWND window) override;
    void before_pass(uint64_t pass) override;
    void after_update(uint64_t pass, const float* spectrum, int32_t scroll) override;

    uint64_t frames_written() const { return frames_written_; }
    // Milliseconds since pass 0 at which pass `pass` runs.
    static uint64_t pass_offset_ms(uint64_t pass, double fps);

private:
    void write_frame(const uint8_t* rgb, int width, int height);
    void raise_write_error();
    std::string path_of(const char* name) const;
    std::string timeline_path() const;

    ProgramOptions options_;
    CaptureKind kind_ = CaptureKind::Pictures;
    std::unique_ptr<CaptureOutput> output_;
    std::unique_ptr<CaptureProgress> progress_;
    std::chrono::steady_clock::time_point started_;
    HWND window_ = nullptr;
    FILE* timeline_ = nullptr;
    bool audio_open_ = false;
    bool active_ = false;
    uint64_t frames_written_ = 0;
    uint32_t pass_time_ms_ = 0;
    uint64_t passes_run_ = 0;
};

// Shows a failure as the program does (message box and standard error); 1.
int report_failure(const std::string& text);
// "PROGRAM: wrote N frames to DIR" on standard output.
void announce_capture(const char* program, const CaptureRecorder& recorder, const std::string& shown_dir);

// A whole capture of a ShowT (constructed from `show_args`) into
// options.capture_dir, which should be absolute: begin, run, finish, with
// every failure shown as the program shows it. The program and the scene
// viewer both record through it, so their captures are made alike. Prints
// where the frames went (naming `shown_dir`, the path as the user gave it)
// and returns the exit code, 0 or 1.
template <typename ShowT, typename... ShowArgs>
int run_capture(const char* program, const ProgramOptions& options, const std::string& shown_dir,
                ShowArgs&&... show_args) {
    // Before SDL starts, so that no window ever shows.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    CaptureRecorder recorder(options);
    try {
        recorder.begin();
    } catch (const Failure& failure) {
        return report_failure(failure.text);
    }
    RunSettings settings;
    settings.full_screen = !options.windowed;
    settings.require_display = false;
    settings.observer = &recorder;
    int code = run_frames<ShowT>(settings, std::forward<ShowArgs>(show_args)...);
    try {
        recorder.finish();
    } catch (const Failure& failure) {
        if (code == 0) code = report_failure(failure.text);
    }
    if (code == 0) announce_capture(program, recorder, shown_dir);
    return code;
}
