// The clocks of platform/win32.h, and the capture's override of all three.
#include <time.h>

#include "platform/win32.h"

namespace {

bool g_override_enabled = false;
uint32_t g_override_ms = 0;

uint64_t read_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Milliseconds since boot in 32 bits: wraps after about 49.7 days, as callers
// of timeGetTime expect.
DWORD boot_ms() {
    if (g_override_enabled) return g_override_ms;
#if defined(__EMSCRIPTEN__)
    // A browser has no boot clock (that reading fails and would hold the
    // clock at 0): its monotonic clock counts from the page's start.
    return static_cast<DWORD>(read_ns(CLOCK_MONOTONIC) / 1000000u);
#else
    return static_cast<DWORD>(read_ns(CLOCK_BOOTTIME) / 1000000u);
#endif
}

}  // namespace

DWORD timeGetTime() { return boot_ms(); }

DWORD GetTickCount() { return boot_ms(); }

BOOL QueryPerformanceFrequency(int64_t* frequency) {
    if (!frequency) return FALSE;
    *frequency = 1000000000;
    return TRUE;
}

BOOL QueryPerformanceCounter(int64_t* count) {
    if (!count) return FALSE;
    if (g_override_enabled)
        *count = static_cast<int64_t>(g_override_ms) * 1000000;
    else
        *count = static_cast<int64_t>(read_ns(CLOCK_MONOTONIC));
    return TRUE;
}

void platform_set_clock_override(bool enabled, uint32_t ms) {
    g_override_enabled = enabled;
    g_override_ms = ms;
}
