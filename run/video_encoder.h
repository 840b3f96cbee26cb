// The FFmpeg side of the video writer (run/video_writer.h), built into the
// video module only (run/video_module.h): encodes pictures and sound into
// settings.file, naming settings.path in every failure text.
//
// It neither renames nor removes the file: the program's VideoWriter owns it
// through SafeFile and puts it into place once finish() has succeeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "run/video_writer.h"

class VideoEncoder {
public:
    // Raises Failure when the file cannot be started.
    explicit VideoEncoder(const VideoSettings& settings);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    void add_frame(const uint8_t* rgb);
    void add_samples(const int16_t* stereo, size_t frames);
    // Flushes the encoders and closes the file; raises Failure on any error.
    void finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};
