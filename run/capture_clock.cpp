/*
 * Holds a capture's clock and sound to the pass number. begin() pins the platform clock at
 * clock_ms and starts pulling the music; each at_pass() moves the clock to that pass's offset and
 * renders the music up to it; end() undoes both. sound_frames_ counts from the start, so each pull
 * renders only the frames still owed.
 */
#include "run/capture_clock.h"

#include <algorithm>
#include <cmath>

#include "platform/failure.h"
#include "platform/music.h"
#include "platform/win32.h"

CaptureClock::~CaptureClock() { end(); }

// Floored from the start, so steps never accumulate error: at 60 fps pass 1 is 16 ms and pass 3 is
// 50 ms.
uint64_t CaptureClock::pass_offset_ms(uint64_t pass, double fps) {
    return static_cast<uint64_t>(std::floor(static_cast<double>(pass) * 1000.0 / fps));
}

uint64_t CaptureClock::sound_frames_at(uint64_t ms) { return (ms * kRate + 500) / 1000; }

void CaptureClock::begin() {
    now_ms_ = clock_ms_;
    sound_frames_ = 0;
    platform_set_clock_override(true, now_ms_);
    active_ = true;
    // Before the show starts its music, so that no sound card is opened.
    music_pulled_ = music_capture_begin();
    // active_ is already set, so end(), called again by the destructor, still gives the clock back
    // after this throw.
    if (!music_pulled_) throw Failure("cannot capture the sound");
}

void CaptureClock::at_pass(uint64_t pass, const SoundSink& sink) {
    uint64_t offset = pass_offset_ms(pass, fps_);
    now_ms_ = static_cast<uint32_t>(clock_ms_ + offset);
    platform_set_clock_override(true, now_ms_);
    pull_sound_to(offset, sink);
}

void CaptureClock::pull_sound_to(uint64_t ms, const SoundSink& sink) {
    int16_t chunk[4096 * kChannels];
    const uint64_t target = sound_frames_at(ms);
    while (sound_frames_ < target) {
        // At most 4096 frames per render, the size of chunk; with no sink the music still
        // advances.
        size_t frames = size_t(std::min<uint64_t>(target - sound_frames_, 4096));
        music_render(chunk, frames);
        sound_frames_ += frames;
        if (sink) sink(chunk, frames);
    }
}

void CaptureClock::end() {
    if (music_pulled_) music_capture_end();
    music_pulled_ = false;
    if (active_) platform_set_clock_override(false, 0);
    active_ = false;
}
