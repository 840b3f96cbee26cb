// Built into the video module only, with run/video_encoder.cpp: the C table
// around the FFmpeg encoder. The module hides every other symbol.
#include "run/video_module.h"

#include "run/video_encoder.h"

#include "platform/failure.h"

namespace {

// Turns a Failure into false with its text in error when error is non-null; other exceptions are
// not caught here.
template <typename F>
bool guarded(std::string* error, F f) {
    try {
        f();
        return true;
    } catch (const Failure& failure) {
        if (error) *error = failure.text;
        return false;
    }
}

// Null when construction raised an error; the partly built encoder has already freed its own
// objects while unwinding.
void* open_writer(const VideoSettings& settings, std::string* error) {
    VideoEncoder* encoder = nullptr;
    guarded(error, [&] { encoder = new VideoEncoder(settings); });
    return encoder;
}

bool add_frame(void* writer, const uint8_t* rgb, std::string* error) {
    return guarded(error, [&] { static_cast<VideoEncoder*>(writer)->add_frame(rgb); });
}

bool add_samples(void* writer, const int16_t* stereo, size_t frames, std::string* error) {
    return guarded(error, [&] { static_cast<VideoEncoder*>(writer)->add_samples(stereo, frames); });
}

bool finish(void* writer, std::string* error) {
    return guarded(error, [&] { static_cast<VideoEncoder*>(writer)->finish(); });
}

// Destroying the encoder frees its FFmpeg objects and closes the file if it is still open.
void close_writer(void* writer) { delete static_cast<VideoEncoder*>(writer); }

const KorvVideoModule kModule = {kKorvVideoModuleAbi, open_writer, add_frame, add_samples, finish, close_writer};

}  // namespace

// The one exported symbol, looked up by kKorvVideoModuleSymbol; it returns the address of the
// static table.
extern "C" __attribute__((visibility("default"))) const KorvVideoModule* korv_video_module() { return &kModule; }
