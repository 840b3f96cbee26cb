// The show: what the presentation loads, plays and draws.
//
// The program entry calls its hooks at fixed points of a run:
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
// `spectrum` and `scroll` are readable so that a capture can log them.
//
// What it never does: own the pictures (the TextureCache passed to load does)
// or touch the device outside the hooks.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/music.h"
#include "platform/win32.h"
#include "render/device.h"

class ImageLayer;
class TextureCache;

// The show's gamma ramp for the clock reading `t_ms` (milliseconds): a blend,
// swinging with the clock, between the identity ramp and four bright bands
// whose colours wrap around fast. Computed in single precision throughout, so
// the same reading always gives the same ramp to the last bit.
void build_gamma_ramp(uint32_t t_ms, D3DGAMMARAMP* ramp);

class Show {
public:
    Show();
    ~Show();
    Show(const Show&) = delete;
    Show& operator=(const Show&) = delete;

    void load(TextureCache& textures, HWND window);
    void play();
    void update();
    void draw();
    void key_down(WPARAM key);
    void stop();

    float spectrum[256] = {};
    int32_t scroll = 0;

private:
    std::unique_ptr<ImageLayer> loading_;
    std::unique_ptr<ImageLayer> overlay_;
    std::unique_ptr<ImageLayer> report_;
    MusicHandle music_ = 0;
    D3DGAMMARAMP ramp_{};
};
