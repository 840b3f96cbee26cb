// The video writer: one file with picture and sound, through FFmpeg's libraries.
// The FFmpeg side lives in a module the program loads on the first video
// capture (run/video_module.h); to a caller that makes no difference.
//
// Two kinds, chosen by the caller (the capture picks them from PATH's extension):
//
//   Lossless (.mkv)  Matroska; H.264 in RGB at qp 0 (libx264rgb, preset
//                    ultrafast), so every decoded pixel equals the RGB given;
//                    FLAC sound holding exactly the samples given.
//   Sharing (.mp4)   MP4 for browsers and common players; H.264 in yuv420p
//                    (libx264, CRF 18, BT.601 limited range) and AAC sound,
//                    the index at the front.
//
// Lossless is H.264 in RGB because, measured on the show's own frames with one
// thread, it encoded about 210 frames a second against FFV1's 67 and
// utvideo's 215, and its files are a third smaller than utvideo's.
//
// Frame k is shown from k/F s on (F the frame rate given). The sound starts
// at `audio_delay_frames`/F s: its first sample plays as that frame appears.
//
// The same calls give the same bytes: every library runs with its bit-exact
// flag (no dates, no random segment ids) and a fixed thread count.
//
// How to call it: construct (raises Failure naming the path or the codec when
// the file cannot be started), add_frame() for each picture in order and
// add_samples() for the sound as it comes, in any interleaving, then finish()
// (raises Failure when anything could not be written). The file is written
// through SafeFile (files/safe_file.h): the encoder fills its temporary file
// beside PATH, and only a finish() that succeeds renames it to PATH;
// otherwise the destructor removes it, so PATH never holds a half-written
// video. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class VideoKind { Lossless, Sharing };

struct VideoSettings {
    VideoKind kind = VideoKind::Lossless;
    std::string path;
    int width = 800, height = 600;
    double fps = 60.0;
    int sample_rate = 44100;  // 16-bit stereo
    int audio_delay_frames = 0;
    // Empty: the kind's own codecs. Named, for a caller that needs another.
    std::string video_codec, audio_codec;
    // Where the encoder writes the bytes; messages name `path`. VideoWriter
    // sets it to its temporary file.
    std::string file;
};

// The codec names a kind uses, for --help and messages.
inline const char* video_codec_name(VideoKind kind) { return kind == VideoKind::Lossless ? "libx264rgb" : "libx264"; }
inline const char* audio_codec_name(VideoKind kind) { return kind == VideoKind::Lossless ? "flac" : "aac"; }

class VideoWriter {
public:
    explicit VideoWriter(const VideoSettings& settings);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // width*height*3 bytes of RGB, top row first.
    void add_frame(const uint8_t* rgb);
    // Interleaved stereo frames.
    void add_samples(const int16_t* stereo, size_t frames);
    void finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};
