// libopenmpt renders, SDL2 plays, and a ring of the mono mix remembers what
// was rendered so that the spectrum can be taken where the listener is, not
// where the renderer has got to. In a capture the ring is fed by what the
// caller pulls, and the listener is where the caller has got to.

#include "platform/music.h"

#include "platform/spectrum.h"

#include <SDL.h>
#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr uint16_t kDeviceFrames = 1024;
// Far more than the device can hold back, so the heard window is never
// overwritten while the spectrum reads it.
constexpr size_t kRingFrames = size_t(1) << 15;

struct Music {
    // Shared with SDL's callback thread: everything under `lock`.
    std::mutex lock;
    std::unique_ptr<openmpt::module> module;
    bool playing = false;
    std::vector<float> ring = std::vector<float>(kRingFrames, 0.0f);
    uint64_t rendered = 0;         // frames pushed into the ring in total
    uint64_t callback_start = 0;   // `rendered` when the latest callback began
    uint64_t callback_ticks = 0;   // performance counter at that moment
    uint64_t callback_frames = 0;  // frames the latest callback filled

    // Main thread only.
    bool audio_started = false;  // our SDL audio subsystem reference
    SDL_AudioDeviceID device = 0;
    MusicHandle handle = 0;
    MusicHandle last_handle = 0;
    bool capturing = false;
};

Music& music() {
    static Music m;
    return m;
}

// Renders `frames` stereo frames (silence when nothing plays) and keeps
// their mono mix in the ring. Caller holds the lock.
void render_locked(Music& m, int16_t* out, size_t frames) {
    size_t done = 0;
    if (m.module && m.playing) {
        try {
            done = m.module->read_interleaved_stereo(kRate, frames, out);
        } catch (...) {
            done = 0;  // a broken module falls silent rather than killing the audio thread
        }
    }
    std::fill(out + done * kChannels, out + frames * kChannels, int16_t(0));
    for (size_t i = 0; i < frames; ++i) {
        float mono = (float(out[2 * i]) + float(out[2 * i + 1])) * (0.5f / 32768.0f);
        m.ring[(m.rendered + i) % kRingFrames] = mono;
    }
    m.rendered += frames;
}

void audio_callback(void*, Uint8* stream, int len) {
    Music& m = music();
    size_t frames = size_t(len) / (sizeof(int16_t) * kChannels);
    std::lock_guard<std::mutex> guard(m.lock);
    m.callback_start = m.rendered;
    m.callback_ticks = SDL_GetPerformanceCounter();
    m.callback_frames = frames;
    render_locked(m, reinterpret_cast<int16_t*>(stream), frames);
}

// Where the listener is. The device plays the buffer handed over one callback
// before the latest one while the latest waits its turn, so the heard
// position starts one buffer behind the latest callback's start and moves on
// with the wall clock, never past what has been rendered.
uint64_t heard_position_locked(const Music& m) {
    if (m.capturing) return m.rendered;
    if (m.callback_ticks == 0) return 0;
    double elapsed = double(SDL_GetPerformanceCounter() - m.callback_ticks) / double(SDL_GetPerformanceFrequency());
    int64_t heard = int64_t(m.callback_start) - int64_t(m.callback_frames) + int64_t(elapsed * kRate);
    heard = std::min<int64_t>(heard, int64_t(m.callback_start));
    return uint64_t(std::max<int64_t>(heard, 0));
}

bool start_audio_with(const char* driver) {
    if (driver) SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
    bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (driver) SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    return ok;
}

bool current_driver_is(const char* name) {
    const char* driver = SDL_GetCurrentAudioDriver();
    return driver && std::strcmp(driver, name) == 0;
}

// SDL settles for ALSA even on a machine without sound cards and only fails
// when the device is opened, after ALSA has printed its complaints on
// standard error. Without /dev/snd that attempt cannot succeed, so skip it.
// Otherwise a device that will not open sends us to the dummy driver too,
// which consumes in real time, so the music and its spectrum move on as if
// heard.
bool start_audio() {
    if (start_audio_with(nullptr)) {
        if (!current_driver_is("alsa") || access("/dev/snd", F_OK) == 0) return true;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    return start_audio_with("dummy");
}

SDL_AudioDeviceID open_device(bool& started) {
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = kChannels;
    want.samples = kDeviceFrames;
    want.callback = audio_callback;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware wants.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device || current_driver_is("dummy")) return device;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    started = start_audio_with("dummy");
    if (!started) return 0;
    return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

std::string native_path(const char* path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

// Reading a directory or an unreadable file answers false, never throws.
bool read_whole_file(const std::string& path, std::vector<char>& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

}  // namespace

bool music_init(HWND) {
    Music& m = music();
    if (m.capturing || m.device) return true;  // a capture has no device; a second init changes nothing
    if (!m.audio_started) m.audio_started = start_audio();
    if (m.audio_started) m.device = open_device(m.audio_started);
    return m.device != 0;
}

namespace {
std::string g_load_failure;  // why the last music_load gave 0
}

const char* music_load_failure() { return g_load_failure.c_str(); }

MusicHandle music_load(const char* path) {
    Music& m = music();
    g_load_failure.clear();
    if (!path) {
        g_load_failure = "no path";
        return 0;
    }
    std::vector<char> bytes;
    errno = 0;
    if (!read_whole_file(native_path(path), bytes)) {
        g_load_failure = errno ? std::strerror(errno) : "cannot be read";
        return 0;
    }
    if (bytes.empty()) {
        g_load_failure = "empty file";
        return 0;
    }

    std::unique_ptr<openmpt::module> module;
    try {
        std::ostream quiet(nullptr);  // libopenmpt's load warnings are of no use to the show
        module = std::make_unique<openmpt::module>(bytes, quiet);
        module->set_repeat_count(-1);
        module->ctl_set_integer("dither", 0);
    } catch (const std::exception&) {
        g_load_failure = "not a module that can be played";
        return 0;
    }

    std::unique_ptr<openmpt::module> old;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        old.swap(m.module);
        m.module = std::move(module);
        m.playing = false;
    }
    m.handle = ++m.last_handle;
    if (m.handle == 0) m.handle = ++m.last_handle;  // 0 means "no module"
    return m.handle;
}

bool music_play(MusicHandle handle) {
    Music& m = music();
    if (handle == 0 || handle != m.handle) return false;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        m.playing = true;
    }
    if (m.device) SDL_PauseAudioDevice(m.device, 0);
    return true;
}

bool music_get_fft512(MusicHandle handle, float spectrum[256]) {
    Music& m = music();
    if (handle == 0 || handle != m.handle || !spectrum) return false;
    if (!m.device && !m.capturing) return false;  // nothing is heard, so nothing to tell

    float window[kSpectrumWindow];
    {
        std::lock_guard<std::mutex> guard(m.lock);
        if (!m.playing) return false;
        uint64_t end = heard_position_locked(m);
        if (end == 0) return false;
        for (int i = 0; i < kSpectrumWindow; ++i) {
            uint64_t back = uint64_t(kSpectrumWindow - i);
            // Before the first sample there was silence.
            window[i] = back > end ? 0.0f : m.ring[(end - back) % kRingFrames];
        }
    }
    spectrum_fft512(window, spectrum);
    return true;
}

void music_free() {
    Music& m = music();
    if (m.device) SDL_CloseAudioDevice(m.device);  // waits for a running callback
    m.device = 0;
    if (m.audio_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m.audio_started = false;

    std::unique_ptr<openmpt::module> old;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        old.swap(m.module);
        m.playing = false;
        if (!m.capturing) {  // a capture keeps its position: its sound goes on in silence
            std::fill(m.ring.begin(), m.ring.end(), 0.0f);
            m.rendered = 0;
            m.callback_start = m.callback_ticks = m.callback_frames = 0;
        }
    }
    m.handle = 0;
}

bool music_capture_begin() {
    Music& m = music();
    if (m.capturing || m.device) return false;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        std::fill(m.ring.begin(), m.ring.end(), 0.0f);
        m.rendered = 0;
    }
    m.capturing = true;
    return true;
}

bool music_render(int16_t* stereo, size_t frames) {
    Music& m = music();
    if (!m.capturing) return false;
    std::lock_guard<std::mutex> guard(m.lock);
    render_locked(m, stereo, frames);
    return true;
}

bool music_capture_end() {
    Music& m = music();
    if (!m.capturing) return false;
    m.capturing = false;
    return true;
}
