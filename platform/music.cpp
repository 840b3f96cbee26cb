// libopenmpt renders, SDL2 plays, and a ring of the mono mix remembers what
// was played so that the spectrum can be taken where the listener is, not
// where the renderer has got to. Live, a thread of ours renders ahead into a
// ring the device's callback copies from (music_internal.h says why). In a
// capture the caller pulls the sound instead, and the listener is where the
// caller has got to.

#include "platform/music.h"

#include "platform/music_internal.h"
#include "platform/spectrum.h"

#include <SDL.h>
#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
// What the callback hands over at a time where the server keeps its own
// buffer (PulseAudio, and the dummy driver, which only waits).
constexpr uint16_t kDeviceFrames = 1024;
// Elsewhere the device's buffer is the only latency there is: SDL's ALSA
// and PipeWire drivers hold about two of these.
constexpr uint16_t kLargeDeviceFrames = 8192;
// How far the render thread keeps ahead of the callback: more than the
// largest device buffer, so a callback finds it full even when the render
// thread was kept waiting for a while.
constexpr size_t kAheadFrames = size_t(1) << 15;
constexpr size_t kRenderChunk = 1024;
// The mono mix of the last three seconds played: more than any latency the
// listener is placed behind, so the heard window is never overwritten while
// the spectrum reads it.
constexpr size_t kRingFrames = size_t(1) << 17;
#if defined(__EMSCRIPTEN__)
// A browser page has one thread, which also runs the device's callback
// between frames: the callback renders what it hands over itself.
constexpr bool kRenderThread = false;
#else
constexpr bool kRenderThread = true;
#endif

struct Music {
    // The module and what the render thread needs, under `module_lock`. The
    // render thread holds it while it renders and pushes a chunk, so a chunk
    // of a module that was just replaced never reaches the ring.
    std::mutex module_lock;
    std::condition_variable wake_renderer;
    std::unique_ptr<openmpt::module> module;
    bool stop_renderer = false;

    // Shared with SDL's callback thread: everything under `lock`, held only
    // for copies. Lock order: module_lock, then lock.
    std::mutex lock;
    bool playing = false;  // written by the main thread only
    StereoRing ahead{kAheadFrames};
    std::vector<float> ring = std::vector<float>(kRingFrames, 0.0f);
    uint64_t rendered = 0;         // frames pushed into `ring` in total
    uint64_t callback_start = 0;   // `rendered` when the latest callback began
    uint64_t callback_ticks = 0;   // performance counter at that moment
    uint64_t callback_frames = 0;  // frames the latest callback filled
    uint64_t latency_frames = 0;   // how far behind the device's end the listener is

    // Main thread only.
    bool audio_started = false;  // our SDL audio subsystem reference
    SDL_AudioDeviceID device = 0;
    std::thread renderer;
    MusicHandle handle = 0;
    MusicHandle last_handle = 0;
    bool capturing = false;

    // A run that ends on a failure exits without music_free, and the music
    // plays until then. Neither SDL's thread nor ours may outlive what they
    // read, and a thread still running would end the process with an abort.
    ~Music() {
        if (device) SDL_CloseAudioDevice(device);  // nothing if SDL has been shut down already
        if (renderer.joinable()) {
            {
                std::lock_guard<std::mutex> guard(module_lock);
                stop_renderer = true;
            }
            wake_renderer.notify_one();
            renderer.join();
        }
    }
};

Music& music() {
    static Music m;
    return m;
}

// Keeps the mono mix of `frames` stereo frames in the ring. Caller holds `lock`.
void remember_locked(Music& m, const int16_t* stereo, size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
        float mono = (float(stereo[2 * i]) + float(stereo[2 * i + 1])) * (0.5f / 32768.0f);
        m.ring[(m.rendered + i) % kRingFrames] = mono;
    }
    m.rendered += frames;
}

// Renders the module's next `frames` stereo frames, silence where it has
// nothing. Caller holds `module_lock`.
void render_module(Music& m, int16_t* out, size_t frames) {
    size_t done = 0;
    if (m.module) {
        try {
            done = m.module->read_interleaved_stereo(kRate, frames, out);
        } catch (...) {
            done = 0;  // a broken module falls silent rather than killing the audio
        }
    }
    std::fill(out + done * kChannels, out + frames * kChannels, int16_t(0));
}

// Keeps the ring ahead of the callback full while a module is loaded, from
// the moment it is loaded, so that the first callbacks after music_play
// find the music ready however fast the device takes it in. Waits on
// `wake_renderer`, which the callback pokes when it took something and the
// main thread when something changed; the timeout only covers a poke that
// came just before the wait.
void render_ahead() {
    Music& m = music();
    int16_t chunk[kRenderChunk * kChannels];
    std::unique_lock<std::mutex> guard(m.module_lock);
    while (!m.stop_renderer) {
        size_t room;
        {
            std::lock_guard<std::mutex> ring_guard(m.lock);
            room = m.ahead.room();
        }
        if (m.module && room >= kRenderChunk) {
            render_module(m, chunk, kRenderChunk);
            std::lock_guard<std::mutex> ring_guard(m.lock);
            m.ahead.push(chunk, kRenderChunk);
            continue;
        }
        m.wake_renderer.wait_for(guard, std::chrono::milliseconds(20));
    }
}

// Without a render thread: tops the ring up to `frames` before the callback
// takes them.
void render_for_callback(Music& m, size_t frames) {
    int16_t chunk[kRenderChunk * kChannels];
    std::lock_guard<std::mutex> module_guard(m.module_lock);
    while (m.module) {
        {
            std::lock_guard<std::mutex> ring_guard(m.lock);
            if (m.ahead.queued() >= frames || m.ahead.room() < kRenderChunk) return;
        }
        render_module(m, chunk, kRenderChunk);
        std::lock_guard<std::mutex> ring_guard(m.lock);
        m.ahead.push(chunk, kRenderChunk);
    }
}

void audio_callback(void*, Uint8* stream, int len) {
    Music& m = music();
    size_t frames = size_t(len) / (sizeof(int16_t) * kChannels);
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    if (!kRenderThread) render_for_callback(m, frames);
    {
        std::lock_guard<std::mutex> guard(m.lock);
        if (m.playing) {
            m.ahead.pop(out, frames);  // silence where the renderer fell behind
        } else {
            std::fill(out, out + frames * kChannels, int16_t(0));
        }
        m.callback_start = m.rendered;
        m.callback_ticks = SDL_GetPerformanceCounter();
        m.callback_frames = frames;
        remember_locked(m, out, frames);
    }
    m.wake_renderer.notify_one();
}

// Where the listener is, as music_heard_position tells from the latest
// callback, but never further back than the ring remembers.
uint64_t heard_position_locked(const Music& m) {
    if (m.capturing) return m.rendered;
    if (m.callback_ticks == 0) return 0;
    double elapsed = double(SDL_GetPerformanceCounter() - m.callback_ticks) / double(SDL_GetPerformanceFrequency());
    uint64_t heard = music_heard_position(m.callback_start, m.callback_frames, m.latency_frames, elapsed * kRate);
    uint64_t oldest = m.rendered > kRingFrames - kDeviceFrames ? m.rendered - (kRingFrames - kDeviceFrames) : 0;
    return std::max(heard, oldest);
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

// Opens the current driver's default device, asking for as much latency as
// rides out a busy machine. PulseAudio holds what PULSE_LATENCY_MSEC says
// (read when the stream connects, so set before the device opens); SDL asks
// it for no more than one device buffer otherwise. Other drivers buffer
// about two device buffers, so there the buffer itself is made large. The
// dummy driver only waits and needs neither.
SDL_AudioDeviceID open_on_current_driver(uint64_t& latency_frames) {
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = kChannels;
    want.samples = kDeviceFrames;
    want.callback = audio_callback;
    unsigned server_ms = 0;
    if (current_driver_is("pulseaudio")) {
        const char* user = std::getenv("PULSE_LATENCY_MSEC");
        server_ms = music_server_latency_ms(user);
        std::string ms = std::to_string(server_ms);
        if (!user || ms != user) setenv("PULSE_LATENCY_MSEC", ms.c_str(), 1);
    } else if (!current_driver_is("dummy")) {
        want.samples = kLargeDeviceFrames;
    }
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware wants.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    latency_frames = std::max<uint64_t>(uint64_t(server_ms) * kRate / 1000, 2 * uint64_t(want.samples));
    return device;
}

SDL_AudioDeviceID open_device(bool& started, uint64_t& latency_frames) {
    SDL_AudioDeviceID device = open_on_current_driver(latency_frames);
    if (device || current_driver_is("dummy")) return device;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    started = start_audio_with("dummy");
    if (!started) return 0;
    return open_on_current_driver(latency_frames);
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
    uint64_t latency_frames = 0;
    if (m.audio_started) m.device = open_device(m.audio_started, latency_frames);
    if (!m.device) return false;
    {
        std::lock_guard<std::mutex> guard(m.lock);
        m.latency_frames = latency_frames;
    }
    {
        std::lock_guard<std::mutex> guard(m.module_lock);
        m.stop_renderer = false;
    }
    if (kRenderThread) m.renderer = std::thread(render_ahead);
    return true;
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
        std::lock_guard<std::mutex> module_guard(m.module_lock);
        old.swap(m.module);
        m.module = std::move(module);
        std::lock_guard<std::mutex> guard(m.lock);
        m.playing = false;
        m.ahead.clear();  // the old module's sound is not to be heard any more
    }
    m.wake_renderer.notify_one();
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
    if (m.renderer.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m.module_lock);
            m.stop_renderer = true;
        }
        m.wake_renderer.notify_one();
        m.renderer.join();
    }

    std::unique_ptr<openmpt::module> old;
    {
        std::lock_guard<std::mutex> module_guard(m.module_lock);
        old.swap(m.module);
        std::lock_guard<std::mutex> guard(m.lock);
        m.playing = false;
        m.ahead.clear();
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
    std::lock_guard<std::mutex> module_guard(m.module_lock);
    std::lock_guard<std::mutex> guard(m.lock);
    if (m.playing) {
        render_module(m, stereo, frames);
    } else {
        std::fill(stereo, stereo + frames * kChannels, int16_t(0));
    }
    remember_locked(m, stereo, frames);
    return true;
}

bool music_capture_end() {
    Music& m = music();
    if (!m.capturing) return false;
    m.capturing = false;
    return true;
}
