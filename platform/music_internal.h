// The parts of the music player that hold its timing together, apart from the
// device so that tests can drive them without a sound card. The show never
// includes this; music.h is its interface.
//
// Live, a thread of ours renders the module ahead into a StereoRing and the
// device's callback only copies out of it, so a late wake-up of either thread
// costs nothing as long as the other side still has sound in hand. The sound
// server is asked to hold a large share of a second too (see
// music_server_latency_ms), and the spectrum is taken where the listener is:
// music_heard_position places the listener that far behind what the callback
// last handed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Stereo 16-bit frames between one producer and one consumer. Not locked:
// its owner serialises the calls.
class StereoRing {
public:
    explicit StereoRing(size_t capacity_frames);

    size_t capacity() const { return capacity_; }
    size_t queued() const { return queued_; }
    size_t room() const { return capacity_ - queued_; }

    // Appends up to `frames` frames; answers how many fitted.
    size_t push(const int16_t* stereo, size_t frames);
    // Fills all `frames` of `stereo`: the queued frames in order, then silence
    // where the ring ran dry (never samples played before). Answers how many
    // were queued ones.
    size_t pop(int16_t* stereo, size_t frames);
    // Forgets everything queued.
    void clear();

private:
    std::vector<int16_t> samples_;
    size_t capacity_;
    size_t head_ = 0;  // next frame to pop
    size_t queued_ = 0;
};

// Where the listener is, in frames handed to the device since it opened.
// The latest callback began at `callback_start` and handed over
// `callback_frames`; `elapsed_frames` of wall-clock time have passed since.
// The device holds `latency_frames` behind the end of what it was given, so
// the listener is that far behind it and moves on in real time, but never
// reaches the buffer just handed over (it waits behind the rest: a listener
// that got there would have heard a gap, not the music), and never goes
// below 0.
uint64_t music_heard_position(uint64_t callback_start, uint64_t callback_frames, uint64_t latency_frames,
                              double elapsed_frames);

// What the sound server is asked to hold in milliseconds. PulseAudio takes
// it from PULSE_LATENCY_MSEC: `user_value` is that variable as found (null
// when unset). The user's own valid setting stands; otherwise ours.
unsigned music_server_latency_ms(const char* user_value);
