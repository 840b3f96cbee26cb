// The program's VideoWriter: owns the file through SafeFile and forwards the
// encoding to the FFmpeg encoder in the video module (run/video_module.h),
// loaded on the first video capture and kept for the rest of the process.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "files/safe_file.h"
#include "platform/executable_dir.h"
#include "platform/failure.h"
#include "run/video_module.h"

#ifndef KORV_VIDEO_MODULE_FROM_BIN
#define KORV_VIDEO_MODULE_FROM_BIN "../lib/korvandelit"
#endif
#ifndef KORV_BUILD_VIDEO_MODULE_FROM_BIN
#define KORV_BUILD_VIDEO_MODULE_FROM_BIN "../lib/korvandelit"
#endif

namespace {

constexpr const char* kModuleFile = "korvandelit-video.so";

// Installed beside the program, or in the build tree; raises Failure saying
// where it looked when neither has a module that loads.
const KorvVideoModule& video_module() {
    static std::mutex lock;
    static const KorvVideoModule* module = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (module) return *module;
    const std::filesystem::path bin = executable_dir();
    std::string tried;
    for (const char* relative : {KORV_VIDEO_MODULE_FROM_BIN, KORV_BUILD_VIDEO_MODULE_FROM_BIN}) {
        const std::filesystem::path path = (bin / relative / kModuleFile).lexically_normal();
        if (tried.find(path.string()) != std::string::npos) continue;
        // Never unloaded: FFmpeg keeps global state for the process's life.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle) {
            tried += "\n" + std::string(dlerror());
            continue;
        }
        auto entry = reinterpret_cast<const KorvVideoModule* (*)()>(dlsym(handle, kKorvVideoModuleSymbol));
        const KorvVideoModule* found = entry ? entry() : nullptr;
        if (!found || found->abi != kKorvVideoModuleAbi) {
            tried += "\n" + path.string() + ": not this build's video module";
            continue;
        }
        module = found;
        return *module;
    }
    throw Failure("video capture needs " + std::string(kModuleFile) + ", which could not be loaded:" + tried);
}

}  // namespace

struct VideoWriter::State {
    SafeFile file;  // goes after the encoder has closed it
    const KorvVideoModule* module = nullptr;
    void* encoder = nullptr;
    ~State() {
        if (encoder) module->close(encoder);
    }
};

VideoWriter::VideoWriter(const VideoSettings& given) : state_(std::make_unique<State>()) {
    state_->module = &video_module();
    if (!state_->file.open(given.path)) throw Failure(state_->file.error());
    VideoSettings settings = given;
    settings.file = state_->file.working_path();
    std::string error;
    state_->encoder = state_->module->open(settings, &error);
    if (!state_->encoder) throw Failure(error);
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::add_frame(const uint8_t* rgb) {
    std::string error;
    if (!state_->module->add_frame(state_->encoder, rgb, &error)) throw Failure(error);
}

void VideoWriter::add_samples(const int16_t* stereo, size_t frames) {
    std::string error;
    if (!state_->module->add_samples(state_->encoder, stereo, frames, &error)) throw Failure(error);
}

void VideoWriter::finish() {
    std::string error;
    if (!state_->module->finish(state_->encoder, &error)) throw Failure(error);
    if (!state_->file.commit()) throw Failure(state_->file.error());
}
