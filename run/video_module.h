// The video module's entry point: the FFmpeg encoder behind
// run/video_writer.h (run/video_encoder.h) lives in a module of its own (korvandelit-video.so),
// which the program loads only when a capture asks for a video file. FFmpeg
// and its codecs are a hundred shared libraries; loaded at every start they
// cost tens of milliseconds and about 16 MiB before the first frame.
//
// The module exports one C function, korv_video_module(), giving this table.
// Every call reports a failure as false (or null) with its text in `error`;
// nothing is thrown across the module's edge. Module and program come from
// one build, so they share these types; kKorvVideoModuleAbi guards against a
// module left over from another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "run/video_writer.h"

constexpr int kKorvVideoModuleAbi = 1;
constexpr const char* kKorvVideoModuleSymbol = "korv_video_module";

struct KorvVideoModule {
    int abi;
    void* (*open)(const VideoSettings& settings, std::string* error);
    bool (*add_frame)(void* writer, const uint8_t* rgb, std::string* error);
    bool (*add_samples)(void* writer, const int16_t* stereo, size_t frames, std::string* error);
    bool (*finish)(void* writer, std::string* error);
    void (*close)(void* writer);  // the file stays: the caller's SafeFile owns it
};

extern "C" const KorvVideoModule* korv_video_module();
