#include "platform/music_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kChannels = 2;
// Enough for the server to ride out a busy machine: two processes spinning on
// both cores delay our wake-ups by up to a couple of hundred milliseconds.
constexpr unsigned kServerLatencyMs = 500;

// memcpy wants real pointers even for nothing, and a caller with nothing to
// give may pass none.
void copy_frames(int16_t* to, const int16_t* from, size_t frames) {
    if (frames) std::memcpy(to, from, frames * kChannels * sizeof(int16_t));
}

}  // namespace

StereoRing::StereoRing(size_t capacity_frames)
    : samples_(capacity_frames * kChannels, int16_t(0)), capacity_(capacity_frames) {}

size_t StereoRing::push(const int16_t* stereo, size_t frames) {
    frames = std::min(frames, room());
    if (frames == 0) return 0;
    size_t tail = (head_ + queued_) % capacity_;
    size_t first = std::min(frames, capacity_ - tail);
    copy_frames(&samples_[tail * kChannels], stereo, first);
    copy_frames(&samples_[0], stereo + first * kChannels, frames - first);
    queued_ += frames;
    return frames;
}

size_t StereoRing::pop(int16_t* stereo, size_t frames) {
    size_t taken = std::min(frames, queued_);
    size_t first = std::min(taken, capacity_ - head_);
    if (taken) {
        copy_frames(stereo, &samples_[head_ * kChannels], first);
        copy_frames(stereo + first * kChannels, &samples_[0], taken - first);
    }
    if (frames > taken) std::fill(stereo + taken * kChannels, stereo + frames * kChannels, int16_t(0));
    head_ = capacity_ ? (head_ + taken) % capacity_ : 0;
    queued_ -= taken;
    return taken;
}

void StereoRing::clear() {
    head_ = 0;
    queued_ = 0;
}

uint64_t music_heard_position(uint64_t callback_start, uint64_t callback_frames, uint64_t latency_frames,
                              double elapsed_frames) {
    double heard = double(callback_start) + double(callback_frames) - double(latency_frames) + elapsed_frames;
    heard = std::min(heard, double(callback_start));
    return heard <= 0.0 ? 0 : uint64_t(heard);
}

unsigned music_server_latency_ms(const char* user_value) {
    if (user_value && *user_value) {
        errno = 0;
        char* end = nullptr;
        unsigned long ms = std::strtoul(user_value, &end, 10);
        // Only what the sound server itself accepts counts as the user's choice.
        if (errno == 0 && *end == '\0' && ms > 0 && ms <= 60000 && user_value[0] != '-') return unsigned(ms);
    }
    return kServerLatencyMs;
}
