// The run itself: start-up, the frame loop and shutdown around a show
// (run/show_hooks.h), with the failure handler that turns any Failure into a
// message box and exit code 1.
//
//   run_frames(settings, make_show)   the whole run: 0 after a normal end, 1
//                                     after a failure, shown once everything
//                                     the run built is gone
//
// FrameLoop is the same run cut at its passes, for a host that calls one pass
// at a time: start() makes everything and loads and plays the show, pass()
// runs one pass and says whether another is wanted, finish() stops the show
// and tears down. run_frames is exactly start, pass until false, finish. A
// Failure from any of them leaves the loop to be destroyed, which unwinds
// what start() made.
//
// What start() makes lives until teardown and goes in reverse: the timer, the
// show (after stop() on the normal path only), the texture, material, mesh
// and scene caches, and last the window with its device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32.h"
#include "render/device.h"
#include "run/show_hooks.h"

// Watches a run at fixed points; a capture records through it. Every hook
// runs inside the failure handler, so a hook may raise Failure.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // g_device has just been published; nothing is drawn yet.
    virtual void device_ready(Device&, HWND) {}
    // The show has loaded (its loading picture is up) and is about to play:
    // a host that must wait for its user before the music may start (a web
    // page) waits here, and the run's clock starts after it.
    virtual void before_play() {}
    // Top of a frame-loop pass that will run (the quit flag was clear).
    virtual void before_pass(uint64_t) {}
    // The show has run this pass's update().
    virtual void after_update(uint64_t, const ShowHooks&) {}
};

// How a run shows itself. The title and size are the show's; the back buffer
// is `width` x `height` whatever the window's size.
struct RunSettings {
    std::string title;
    int width = 800;
    int height = 600;
    bool full_screen = true;
    // Refuse to start when SDL can only offer an invisible, headless display.
    bool require_display = true;
    RunObserver* observer = nullptr;
};

class FrameLoop {
public:
    FrameLoop(const RunSettings& settings, ShowFactory make_show);
    ~FrameLoop();
    FrameLoop(const FrameLoop&) = delete;
    FrameLoop& operator=(const FrameLoop&) = delete;

    void start();
    // One pass; false once the run should end (a quit message or Escape).
    bool pass();
    void finish();

    uint64_t passes_run() const { return next_pass_; }

private:
    struct Parts;
    void teardown();

    RunSettings settings_;
    ShowFactory make_show_;
    std::unique_ptr<Parts> parts_;
    uint64_t next_pass_ = 0;
};

int run_frames(const RunSettings& settings, const ShowFactory& make_show);
