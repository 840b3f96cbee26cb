// Progress of a long capture on a terminal: one line, rewritten in place,
//   capture: 240/601 frames, 57.3 frames/s, 0:06 left
// at most a few times a second, and cleared at the end. Nothing at all when
// the stream is not a terminal, so that logs and pipes get only the result.
//
// Time is passed in (seconds since the capture began), so the text can be
// checked without a clock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The line for `done` of `total` frames after `elapsed` seconds.
std::string capture_progress_line(uint64_t done, uint64_t total, double elapsed);

class CaptureProgress {
public:
    // Shown only when `out` is a terminal.
    CaptureProgress(FILE* out, uint64_t total);
    void update(uint64_t done, double elapsed);
    // Clears the line.
    void finish();

private:
    FILE* out_;
    uint64_t total_;
    bool shown_ = false, enabled_ = false;
    double last_ = -1;
    size_t width_ = 0;
};
