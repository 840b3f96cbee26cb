/*
 * Formats and draws a capture's progress line. capture_progress_line derives a rate and the time
 * left from the counts. CaptureProgress rewrites the line in place with a carriage return, only on
 * a terminal and at most every kInterval seconds, padding it over longer earlier lines and
 * blanking it in finish().
 */
#include "run/capture_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kInterval = 0.25;  // seconds between two lines

std::string minutes_seconds(double seconds) {
    // Rounds to whole seconds with negatives as 0: 125.6 s gives 2:06.
    uint64_t s = uint64_t(std::llround(std::max(0.0, seconds)));
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
    return text;
}

}  // namespace

std::string capture_progress_line(uint64_t done, uint64_t total, double elapsed) {
    char text[128];
    if (done == 0 || elapsed <= 0) {
        std::snprintf(text, sizeof text, "capture: %llu/%llu frames", static_cast<unsigned long long>(done),
                      static_cast<unsigned long long>(total));
        return text;
    }
    double rate = double(done) / elapsed;
    // 240 of 601 frames in 4.19 s is about 57.3 frames/s, and the 361 left take about 6.3 s, shown
    // as 0:06.
    double left = total > done ? double(total - done) / rate : 0.0;
    std::snprintf(text, sizeof text, "capture: %llu/%llu frames, %.1f frames/s, %s left",
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), rate,
                  minutes_seconds(left).c_str());
    return text;
}

CaptureProgress::CaptureProgress(FILE* out, uint64_t total)
    : out_(out), total_(total), enabled_(out && isatty(fileno(out))) {}

void CaptureProgress::update(uint64_t done, double elapsed) {
    // Once enabled, the first line is drawn at once; after that, calls within 0.25 s of the last
    // drawn line are dropped.
    if (!enabled_ || (shown_ && elapsed - last_ < kInterval)) return;
    last_ = elapsed;
    std::string line = capture_progress_line(done, total_, elapsed);
    // Padded to the longest line so far, so that a shorter one leaves no tail.
    if (line.size() < width_) line.append(width_ - line.size(), ' ');
    width_ = line.size();
    std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
    shown_ = true;
}

void CaptureProgress::finish() {
    if (!shown_) return;
    // Spaces over the widest line, then a return, so the next output starts at a clean column.
    std::fprintf(out_, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(out_);
    shown_ = false;
}
