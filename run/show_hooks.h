// ShowHooks: what a show is to the run layer. The presentation and the scene
// viewer each implement it; the frame loop (run/frame_loop.h) calls the hooks
// at fixed points of a run:
//
//   load(textures, window)  once at start-up, after the device is ready and
//                           before any pass; may draw and present (a loading
//                           picture) and may raise Failure
//   play()                  once, after load, just before the first pass
//   update()                every pass, before BeginScene
//   draw()                  every pass, between BeginScene and EndScene
//   key_down(key)           for every key-press message, after the pass's Present
//   stop()                  first step of a normal end only; a run that fails
//                           never calls it
//
// Destroying the show is its last step on both paths, before the caches and
// the window go. Every hook runs inside the run's failure handler: a Failure
// raised in any of them ends the run with its text.
//
// write_timeline(record) is what a capture logs of the show after each update:
// the capture writes the pass number and the clock, the show adds its own
// fields (the presentation its scroll and spectrum, the viewer its camera).
// A show with nothing to log leaves the default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/win32.h"

class TextureCache;

// One line of a capture's timeline.jsonl, built field by field:
//   {"frame": P, "time_ms": T, <the show's fields, in the order added>}
// Numbers that JSON cannot hold (NaN, infinities) are written as null.
class TimelineRecord {
public:
    void add(const char* name, int64_t value);
    // Nine significant digits: enough to read back the same float.
    void add(const char* name, float value);
    void add(const char* name, const float* values, size_t count);

    // The fields as written after "time_ms", each starting with ", ".
    const std::string& fields() const { return fields_; }

private:
    void name(const char* name);
    std::string fields_;
};

class ShowHooks {
public:
    virtual ~ShowHooks() = default;

    virtual void load(TextureCache& textures, HWND window) = 0;
    virtual void play() = 0;
    virtual void update() = 0;
    virtual void draw() = 0;
    virtual void key_down(WPARAM key) = 0;
    virtual void stop() = 0;

    virtual void write_timeline(TimelineRecord&) const {}
};

// Makes the show at its point of the start-up: after the window, the device
// and the caches, so that it goes before them.
using ShowFactory = std::function<std::unique_ptr<ShowHooks>()>;
