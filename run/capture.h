// A capture: the run recorded instead of shown, the same on every run.
//
// Every clock follows the pass number of the frame loop: pass P runs at
// clock-ms + P*1000/F ms for timeGetTime, GetTickCount and the performance
// counter, and the sound is pulled from the music up to P*1000/F ms; at the
// end up to the end of the last pass, so N passes give N*1000/F ms of sound.
// Each Present becomes DIR/frame-NNNNNN.png (the back buffer's size, RGB,
// gamma applied, numbered from 000000, a loading picture first), the sound
// DIR/audio.wav, and each pass one line of DIR/timeline.jsonl:
// {"frame": P, "time_ms": T, ...} with the show's own fields after the clock
// (ShowHooks::write_timeline).
// A PATH ending in .mkv or .mp4 is one video file instead (run/video_writer.h):
// the same pictures and sound, the sound starting with frame 1 (pass 0's
// picture), so that each pass's picture appears as the sound it was drawn
// from is heard; the timeline goes to PATH.timeline.jsonl. A PATH with the
// extension of another picture, sound or video format is refused rather than
// made a directory of that name.
// Pictures and sound are encoded on worker threads (run/capture_output.h).
// Every file is written beside its name and renamed into place only when it
// is complete (files/safe_file.h); the timeline last, and only beside a
// complete capture.
// Nothing under PATH changes before the capture is complete. A directory
// capture fills a hidden directory beside PATH (".NAME.capture-...") and
// finish() swaps it in for PATH in one rename; whatever else an earlier PATH
// held that is not a capture's (frames, audio.wav, timeline.jsonl) moves
// over with it, and the earlier capture's files go. (A PATH that is or holds
// the working directory stays the same directory: the files are renamed into
// it one by one.) A capture that ends any other way (a failure, an
// interrupt, abandon() or the destructor) removes everything it made, the
// directories it had to create included.
// On a terminal, standard error shows how far the capture has got.
// Scripted keys arrive as they would from the keyboard: Up/Down as key-press
// messages, Escape held for the poll; after the last pass Escape is held too.
//
// How to call it: begin() before the run (it raises Failure when DIR cannot
// be written), pass the recorder as the run's observer, finish() after a run
// that ended well and abandon() after one that did not; run_capture
// (run/run.h) does this around any show. It never opens a sound card or
// shows a window.
//
// While a CaptureSignals lives, SIGINT and SIGTERM only note that they came;
// the recorder then ends the run at its next pass as Escape would, and the
// caller abandons the capture. A second signal of the same kind ends the
// process at once.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "files/safe_file.h"
#include "run/capture_clock.h"
#include "run/capture_output.h"
#include "run/capture_progress.h"
#include "run/frame_loop.h"
#include "run/run_options.h"
#include "run/wav_writer.h"

enum class CaptureKind { Pictures, Lossless, Sharing };
// Raises Failure for an extension that names another file format.
CaptureKind capture_kind_of(const std::string& path);

class CaptureSignals {
public:
    CaptureSignals();  // installs the handlers and clears the note
    ~CaptureSignals();  // puts back the handlers there were before
    CaptureSignals(const CaptureSignals&) = delete;
    CaptureSignals& operator=(const CaptureSignals&) = delete;

    // The first signal that came while one lived (SIGINT or SIGTERM), or 0.
    static int received();

private:
    struct sigaction old_interrupt_, old_terminate_;
};

class CaptureRecorder : public RunObserver {
public:
    // `width` x `height`: the run's back buffer, which every picture has.
    CaptureRecorder(const CaptureOptions& options, int width, int height);
    ~CaptureRecorder() override;
    CaptureRecorder(const CaptureRecorder&) = delete;
    CaptureRecorder& operator=(const CaptureRecorder&) = delete;

    void begin();
    // Completes the files, puts them in place and lets the clock run free
    // again. Raises Failure when a file could not be written completely or
    // put in place; PATH is then as it was.
    void finish();
    // Gives up: removes everything begin() and the run made and lets the
    // clock run free again. PATH is as it was.
    void abandon();

    void device_ready(Device& device, HWND window) override;
    void before_pass(uint64_t pass) override;
    void after_update(uint64_t pass, const ShowHooks& show) override;

    uint64_t frames_written() const { return frames_written_; }
    // Milliseconds since pass 0 at which pass `pass` runs.
    static uint64_t pass_offset_ms(uint64_t pass, double fps) { return CaptureClock::pass_offset_ms(pass, fps); }
    // Sound frames from the start up to `ms`, rounded to the nearest frame
    // from the start so that steps never drift.
    static uint64_t sound_frames_at(uint64_t ms) { return CaptureClock::sound_frames_at(ms); }

private:
    void write_frame(const uint8_t* rgb, int width, int height);
    void pull_sound_to(uint64_t ms);
    void keep_sound(const int16_t* stereo, size_t frames);
    void raise_write_error();
    void prepare_directory();
    void make_parents(const std::string& parent);
    void put_in_place();
    void put_in_place_file_by_file();
    void remove_what_was_made();
    std::string as_named(std::string text) const;
    std::string path_of(const char* name) const;
    std::string timeline_path() const;

    CaptureOptions options_;
    int width_, height_;
    CaptureKind kind_ = CaptureKind::Pictures;
    std::string named_;    // PATH as messages name it
    std::string target_;   // the directory a picture capture becomes (links followed)
    std::string staging_;  // where it is filled until then
    std::string made_from_, made_to_;  // directories begin() had to create, outermost and innermost
    std::unique_ptr<CaptureOutput> output_;
    std::unique_ptr<CaptureProgress> progress_;
    std::chrono::steady_clock::time_point started_;
    HWND window_ = nullptr;
    SafeFile timeline_;
    std::unique_ptr<WavWriter> wav_;  // a PNG capture's sound; a video takes it itself
    std::unique_ptr<CaptureClock> clock_;
    bool active_ = false;
    uint64_t frames_written_ = 0;
    uint64_t passes_run_ = 0;
};
