// The capture's clock: what makes a recorded run the same on every run. Pass
// P of the frame loop runs at clock-ms + P*1000/F ms on every clock the show
// reads (timeGetTime, GetTickCount, the performance counter), and the music
// is rendered up to P*1000/F ms of sound before the pass, so the spectrum the
// show takes is the one a listener would hear at that moment.
//
//   CaptureClock clock(clock_ms, fps);
//   clock.begin();                 // before the show loads: clocks held, no sound card
//   clock.at_pass(P, sink);        // top of every pass
//   clock.pull_sound_to(ms, sink); // at the end, for the last pass's sound
//   clock.end();                   // clocks run free, the music may play again
//
// The sink receives the rendered sound (interleaved stereo at 44100 Hz); a
// run that only needs the clock passes none and the sound is dropped. A
// recorder that writes files (run/capture.h) and the web page's reproducible
// mode both run on this clock, so their pictures can be compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

using SoundSink = std::function<void(const int16_t* stereo, size_t frames)>;

class CaptureClock {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;

    CaptureClock(uint32_t clock_ms, double fps) : clock_ms_(clock_ms), fps_(fps) {}
    ~CaptureClock();
    CaptureClock(const CaptureClock&) = delete;
    CaptureClock& operator=(const CaptureClock&) = delete;

    // Milliseconds since pass 0 at which pass `pass` runs.
    static uint64_t pass_offset_ms(uint64_t pass, double fps);
    // Sound frames from the start up to `ms`, rounded to the nearest frame
    // from the start so that steps never drift.
    static uint64_t sound_frames_at(uint64_t ms);

    // Holds every clock at clock-ms and takes the music off the sound card.
    // Raises Failure when the music cannot be captured.
    void begin();
    // Sets the clocks for pass `pass` and renders the sound up to it.
    void at_pass(uint64_t pass, const SoundSink& sink);
    // Renders the sound up to `ms` after pass 0.
    void pull_sound_to(uint64_t ms, const SoundSink& sink);
    // Lets the clocks run free again; nothing when begin() was not called.
    void end();

    // The clock reading of the latest pass: wraps at 2^32 like the live clock.
    uint32_t now_ms() const { return now_ms_; }
    double fps() const { return fps_; }

private:
    uint32_t clock_ms_;
    double fps_;
    uint32_t now_ms_ = 0;
    uint64_t sound_frames_ = 0;
    bool active_ = false;
    bool music_pulled_ = false;
};
