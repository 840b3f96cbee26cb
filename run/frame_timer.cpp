/*
 * Measures seconds since construction by scaling the difference of two counter readings:
 * performance-counter ticks times 1/frequency, or GetTickCount milliseconds times 0.001 when
 * QueryPerformanceFrequency fails.
 */
#include "run/frame_timer.h"

#include "platform/win32.h"

FrameTimer::FrameTimer() {
    int64_t frequency = 0;
    if (QueryPerformanceFrequency(&frequency)) {
        high_resolution = true;
        seconds_per_tick = 1.0 / static_cast<double>(frequency);
    } else {
        high_resolution = false;
        seconds_per_tick = 0.001;
    }
    start = reading();
}

double FrameTimer::elapsed() { return static_cast<double>(reading() - start) * seconds_per_tick; }

int64_t FrameTimer::reading() const {
    if (high_resolution) {
        int64_t count = 0;
        QueryPerformanceCounter(&count);
        return count;
    }
    return static_cast<int64_t>(static_cast<uint64_t>(GetTickCount()));
}
