// Music: plays a tracker module in a loop and reports the spectrum of what is
// being heard. Five calls cover what the show needs:
//
//   music_init(window)          output ready (no sound card is not an error)
//   music_load(path)            a module from a file, looping forever; 0 when
//                               it cannot be loaded (the show runs on silently)
//   music_play(handle)          starts playback
//   music_get_fft512(handle, s) 256 magnitudes of the 512 most recent samples
//                               heard (mono, Hann window), |X[k]| * 2 / 512;
//                               leaves `s` as it was when there is nothing to tell
//   music_free()                stops playback and releases everything
//
// music_load_failure() says why the last music_load gave 0 ("No such file or
// directory", "not a module that can be played", ...), "" after a success.
//
// Paths may use '\' as the separator ("data\quality.xm").
// Underneath: libopenmpt renders at 44100 Hz stereo (dither off), SDL2 plays it.
//
// Capture: after music_capture_begin no audio device is opened and nothing
// plays by itself; the caller pulls the sound instead. music_render fills a
// buffer with the next frames (silence where nothing plays) and moves the
// heard position, and so the spectrum, to their end. music_capture_end goes
// back to playing on a device. What becomes of the samples is the caller's.
//
// One thread calls these. Live, a thread of the player's own renders the
// music ahead and SDL's audio thread only copies it to the device, which is
// asked for about half a second of latency so that a busy machine does not
// break the sound; the spectrum is taken that far behind, where the listener
// is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

typedef uint32_t MusicHandle;

bool music_init(HWND window);
MusicHandle music_load(const char* path);
const char* music_load_failure();
bool music_play(MusicHandle music);
bool music_get_fft512(MusicHandle music, float spectrum[256]);
void music_free();

// False when a capture is already running or a device is open.
bool music_capture_begin();
// Interleaved stereo at 44100 Hz, `frames` of them, in order from the start
// of the capture. False (and `stereo` untouched) outside a capture.
bool music_render(int16_t* stereo, size_t frames);
// False when no capture was running.
bool music_capture_end();
