#include "platform/startup_trace.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

long peak_rss_kib() {
    long kib = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmHWM: %ld", &kib) == 1) break;
        std::fclose(status);
    }
    return kib;
}

}  // namespace

void startup_mark(const char* name) {
    static const char* const path = std::getenv("KORV_STARTUP_TRACE");
    if (!path || !*path) return;
    timespec now{}, cpu{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    static std::set<std::string> seen;
    if (!seen.insert(name).second) return;
    // Opened per mark and closed at once, so a reader polling the file sees
    // each line as soon as it is reached.
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %lld %lld %ld\n", name, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                     static_cast<long long>(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec, peak_rss_kib());
        std::fclose(f);
    }
}
