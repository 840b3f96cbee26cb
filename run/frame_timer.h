// FrameTimer: seconds of wall-clock time since the timer was made.
//
// Construct it, then call elapsed() whenever the time is wanted. It reads the
// high-resolution performance counter, or the millisecond tick count on a
// machine without one (then it advances in steps of 0.001 s). Under a
// capture's clock override both sources follow the capture clock.
//
// What it never does: hold a system resource, change after construction, or
// drive the show's animation (the show reads timeGetTime itself).
#pragma once

#include <cstdint>

class FrameTimer {
public:
    FrameTimer();
    virtual ~FrameTimer() = default;

    virtual double elapsed();

    bool high_resolution;
    int64_t start;
    double seconds_per_tick;

private:
    int64_t reading() const;
};
