// Where a capture's pictures and sound go, encoded on worker threads.
//
//   PNG directory   DIR/frame-NNNNNN.png, one file per picture, encoded by a
//                   few threads at once (each file depends only on its picture)
//   video file      one .mkv or .mp4 (run/video_writer.h), encoded in order by
//                   one thread that also takes the sound; the encoders' own
//                   threads are fixed in number
//
// The frame loop hands each picture over and goes on with the next pass;
// the hand-over waits only when the bounded queue (run/capture_queue.h) is
// full. The files' bytes depend only on what was handed over and in which
// order, never on how the threads were scheduled.
//
// A worker cannot raise into the frame loop: the first write failure is kept
// and error() tells it; finish() waits for the workers, completes the files
// and raises Failure with that text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run/video_writer.h"

class CaptureOutput {
public:
    virtual ~CaptureOutput() = default;
    // width*height*3 bytes of RGB, top row first.
    virtual void frame(const uint8_t* rgb, int width, int height) = 0;
    // Interleaved stereo at 44100 Hz; ignored by outputs without sound.
    virtual void samples(const int16_t* stereo, size_t frames) = 0;
    virtual void finish() = 0;
    // The first failure of a worker so far, or empty.
    virtual std::string error() const = 0;
};

// Frames into `dir` (which exists); `threads` encoders, 0 for one per core.
std::unique_ptr<CaptureOutput> make_png_output(const std::string& dir, unsigned threads = 0);
// Opens the file at once: raises Failure when it cannot be started.
std::unique_ptr<CaptureOutput> make_video_output(const VideoSettings& settings);

// How a frame is put into PNG: no row filter, one IDAT chunk deflated by
// libdeflate at this level (1 to 12).
struct PngSettings {
    int level = 1;
};

// One PNG file, 8-bit RGB, written safely (files/safe_file.h); false, with
// "cannot write PATH: REASON" in `error` when given, when it could not be
// written completely.
bool write_png_file(const std::string& path, const uint8_t* rgb, int width, int height, std::string* error = nullptr);
// The same as bytes (empty on failure), for measurement and tests.
std::vector<uint8_t> encode_png_rgb(const uint8_t* rgb, int width, int height, const PngSettings& settings = {});
