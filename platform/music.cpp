// libopenmpt renders, SDL2 plays, and a ring of the mono mix remembers what
// was rendered so that the spectrum can be taken where the listener is, not
// where the renderer has got to. In a capture the ring is fed in lock step
// with the caller's clock and the same sound goes to a WAV file.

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
constexpr size_t kWavHeaderBytes = 44;
constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - (kWavHeaderBytes - 8);

struct Capture {
    FILE* file = nullptr;
    std::string path;
    std::string part_path;  // written here, renamed to `path` once complete
    uint64_t frames = 0;    // frames written since the capture began
    MusicSampleSink sink;   // instead of the file when set
    bool failed = false;
};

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
    Capture capture;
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

void put_le(unsigned char* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

void write_wav_header(unsigned char header[kWavHeaderBytes], uint32_t data_bytes) {
    std::memcpy(header, "RIFF", 4);
    put_le(header + 4, uint32_t(kWavHeaderBytes - 8 + data_bytes), 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put_le(header + 16, 16, 4);  // PCM format chunk size
    put_le(header + 20, 1, 2);   // PCM
    put_le(header + 22, kChannels, 2);
    put_le(header + 24, kRate, 4);
    put_le(header + 28, kRate * kChannels * 2, 4);
    put_le(header + 32, kChannels * 2, 2);
    put_le(header + 34, 16, 2);
    std::memcpy(header + 36, "data", 4);
    put_le(header + 40, data_bytes, 4);
}

void close_capture_file(Capture& c) {
    if (c.file) std::fclose(c.file);
    c.file = nullptr;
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
        if (!m.capturing) {  // a capture keeps its position: the WAV goes on in silence
            std::fill(m.ring.begin(), m.ring.end(), 0.0f);
            m.rendered = 0;
            m.callback_start = m.callback_ticks = m.callback_frames = 0;
        }
    }
    m.handle = 0;
}

namespace {

void start_capture(Music& m, Capture c) {
    {
        std::lock_guard<std::mutex> guard(m.lock);
        std::fill(m.ring.begin(), m.ring.end(), 0.0f);
        m.rendered = 0;
    }
    m.capture = std::move(c);
    m.capturing = true;
}

}  // namespace

bool music_capture_begin_samples(MusicSampleSink sink) {
    Music& m = music();
    if (!sink || m.capturing || m.device) return false;
    Capture c;
    c.sink = std::move(sink);
    start_capture(m, std::move(c));
    return true;
}

bool music_capture_begin(const char* wav_path) {
    Music& m = music();
    if (!wav_path || m.capturing || m.device) return false;
    Capture c;
    c.path = wav_path;
    c.part_path = c.path + ".part";
    c.file = std::fopen(c.part_path.c_str(), "wb");
    if (!c.file) return false;
    unsigned char header[kWavHeaderBytes];
    write_wav_header(header, 0);
    if (std::fwrite(header, 1, sizeof header, c.file) != sizeof header) {
        close_capture_file(c);
        std::remove(c.part_path.c_str());
        return false;
    }
    start_capture(m, std::move(c));
    return true;
}

void music_capture_advance(uint64_t capture_ms) {
    Music& m = music();
    if (!m.capturing) return;
    Capture& c = m.capture;
    // Rounded to the nearest frame from the start, so steps never drift.
    uint64_t target = (capture_ms * kRate + 500) / 1000;
    int16_t chunk[4096 * kChannels];
    unsigned char bytes[sizeof chunk];
    while (c.frames < target) {
        size_t frames = size_t(std::min<uint64_t>(target - c.frames, 4096));
        {
            std::lock_guard<std::mutex> guard(m.lock);
            render_locked(m, chunk, frames);
        }
        c.frames += frames;
        if (c.sink) {
            c.sink(chunk, frames);
            continue;
        }
        if (c.failed) continue;  // keep the clock and spectrum going; the file is already lost
        for (size_t i = 0; i < frames * kChannels; ++i) put_le(bytes + 2 * i, uint16_t(chunk[i]), 2);
        size_t n = frames * kChannels * sizeof(int16_t);
        if (c.frames * kChannels * sizeof(int16_t) > kWavMaxDataBytes || std::fwrite(bytes, 1, n, c.file) != n)
            c.failed = true;
    }
}

bool music_capture_end() {
    Music& m = music();
    if (!m.capturing) return false;
    Capture c = std::move(m.capture);
    m.capture = Capture();
    m.capturing = false;
    if (c.sink) return true;

    bool ok = !c.failed;
    if (ok) {
        unsigned char header[kWavHeaderBytes];
        write_wav_header(header, uint32_t(c.frames * kChannels * sizeof(int16_t)));
        ok = std::fseek(c.file, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, c.file) == sizeof header;
    }
    ok = std::fclose(c.file) == 0 && ok;
    c.file = nullptr;
    if (ok) ok = std::rename(c.part_path.c_str(), c.path.c_str()) == 0;
    if (!ok) std::remove(c.part_path.c_str());
    return ok;
}
