// A capture's sound as a WAV file: 44100 Hz, 16-bit little-endian stereo PCM,
// one RIFF header of 44 bytes and the samples in the order given.
//
//   WavWriter wav;
//   if (!wav.open(path)) fail(wav.error());
//   wav.add(stereo, frames) ...;
//   if (!wav.commit()) fail(wav.error());
//
// Written through SafeFile (files/safe_file.h): nothing appears under the
// path until commit() has completed the header and renamed the file into
// place; a writer destroyed before that removes what it wrote. A file past
// what a RIFF header can describe (4 GiB) fails at commit() rather than
// wrapping its sizes. Errors read "cannot write PATH: REASON".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/safe_file.h"

class WavWriter {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;

    bool open(const std::string& path);
    // Interleaved stereo frames. Failures show at commit().
    void add(const int16_t* stereo, size_t frames);
    bool commit();

    uint64_t frames() const { return frames_; }
    const std::string& error() const { return file_.error(); }

private:
    SafeFile file_;
    uint64_t frames_ = 0;
    bool too_long_ = false;
};

// The 44-byte header of a WAV file holding `data_bytes` bytes of samples.
void wav_header(unsigned char header[44], uint32_t data_bytes);
