// Reads a video file back with libavformat/libavcodec: what its streams are,
// when each frame and the sound start, and, on request, every picture as
// RGB and the sound as 16-bit samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VideoFileContents {
    std::string error;  // empty when the file could be read to its end
    std::string video_codec, pixel_format, audio_codec;
    int width = 0, height = 0;
    double frame_rate = 0;  // the stream's average rate
    int sample_rate = 0, channels = 0;
    double duration = 0;  // of the whole file, seconds
    std::vector<double> frame_times;  // presentation time of each decoded picture, seconds
    double audio_start = -1;          // presentation time of the first sample, seconds
    size_t sample_frames = 0;         // decoded sound, per channel
    std::vector<std::vector<uint8_t>> pictures;  // RGB24, top row first (with `decode_pixels`)
    std::vector<int16_t> samples;                // interleaved (with `decode_pixels`, 16-bit sound only)
};

VideoFileContents read_video_file(const std::string& path, bool decode_pixels);
