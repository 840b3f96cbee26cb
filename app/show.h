// The show: what the presentation loads, plays and draws, on the run layer's
// hooks (run/show_hooks.h):
//   load(textures, window)  once at start-up: shows the loading picture, gets
//                           the music ready and loads the two pictures
//   play()                  starts the music; the scroll starts at 0
//   update()                every frame before BeginScene: takes the spectrum
//                           and rewrites the gamma ramp from the clock
//   draw()                  every frame between BeginScene and EndScene
//   key_down(key)           for every key-press message (Up/Down scroll by 100)
//   stop()                  first step of a normal shutdown: the music goes
// Destroying the show releases its layers; on the error path stop() is not
// called.
//
// A capture's timeline logs `scroll` and `spectrum` after each update.
//
// What it never does: own the pictures (the TextureCache passed to load does)
// or touch the device outside the hooks.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/music.h"
#include "platform/win32.h"
#include "render/device.h"
#include "run/show_hooks.h"

class ImageLayer;
class TextureCache;

// How the run shows the presentation: one borderless window of this title,
// and a back buffer of this size whatever the screen's.
constexpr const char* kShowTitle = "KORVANDELIT!!!!!";
constexpr int kShowWidth = 800;
constexpr int kShowHeight = 600;

// The show's gamma ramp for the clock reading `t_ms` (milliseconds): a blend,
// swinging with the clock, between the identity ramp and four bright bands
// whose colours wrap around fast. Computed in single precision throughout, so
// the same reading always gives the same ramp to the last bit.
void build_gamma_ramp(uint32_t t_ms, D3DGAMMARAMP* ramp);

class Show : public ShowHooks {
public:
    Show();
    ~Show() override;
    Show(const Show&) = delete;
    Show& operator=(const Show&) = delete;

    void load(TextureCache& textures, HWND window) override;
    void play() override;
    void update() override;
    void draw() override;
    void key_down(WPARAM key) override;
    void stop() override;
    // "scroll": S, "spectrum": [256 numbers]
    void write_timeline(TimelineRecord& record) const override;

    float spectrum[256] = {};
    int32_t scroll = 0;

private:
    std::unique_ptr<ImageLayer> loading_;
    std::unique_ptr<ImageLayer> overlay_;
    std::unique_ptr<ImageLayer> report_;
    MusicHandle music_ = 0;
    D3DGAMMARAMP ramp_{};
};
