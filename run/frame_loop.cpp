#include "run/frame_loop.h"

#include <utility>

#include "material/material.h"
#include "platform/failure.h"
#include "platform/free_memory.h"
#include "resources/texture_cache.h"
#include "run/app_window.h"
#include "run/frame_timer.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace {

// Clears g_device when the window that owns the device goes, so nothing can
// reach a released device through it.
struct PublishedDevice {
    explicit PublishedDevice(Device* device) { g_device = device; }
    ~PublishedDevice() { g_device = nullptr; }
    PublishedDevice(const PublishedDevice&) = delete;
    PublishedDevice& operator=(const PublishedDevice&) = delete;
};

// Gives back require_display's video reference when the run ends, after the
// window has gone.
struct DisplayCheckHold {
    bool held = false;
    ~DisplayCheckHold() {
        if (held) release_display_check();
    }
};

void set_linear_filters() {
    for (uint32_t stage = 0; stage < 8; ++stage) {
        g_device->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        g_device->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        g_device->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    }
}

}  // namespace

// In the order they are made; members go in reverse, which is the order of
// teardown on both the normal and the failure path.
struct FrameLoop::Parts {
    RunObserver none;
    RunObserver* observer = &none;
    DisplayCheckHold display_check;
    std::unique_ptr<AppWindow> window;
    std::unique_ptr<PublishedDevice> published;
    // Made for the length of the run though a show may ask only for
    // pictures; each gives back its references when it goes, texture cache first.
    std::unique_ptr<SceneCache> scenes;
    std::unique_ptr<MeshCache> meshes;
    std::unique_ptr<MaterialCache> materials;
    std::unique_ptr<TextureCache> textures;
    std::unique_ptr<ShowHooks> show;
    std::unique_ptr<FrameTimer> timer;
};

FrameLoop::FrameLoop(const RunSettings& settings, ShowFactory make_show)
    : settings_(settings), make_show_(std::move(make_show)) {}

FrameLoop::~FrameLoop() { teardown(); }

void FrameLoop::start() {
    parts_ = std::make_unique<Parts>();
    Parts& p = *parts_;
    if (settings_.observer) p.observer = settings_.observer;
    if (settings_.require_display) p.display_check.held = require_display();

    p.window = std::make_unique<AppWindow>(settings_.title.c_str(), settings_.width, settings_.height,
                                           D3DFMT_X8R8G8B8, settings_.full_screen);
    p.published = std::make_unique<PublishedDevice>(p.window->device);
    p.observer->device_ready(*p.window->device, p.window->hwnd);

    p.scenes = std::make_unique<SceneCache>();
    p.meshes = std::make_unique<MeshCache>();
    p.materials = std::make_unique<MaterialCache>();
    p.textures = std::make_unique<TextureCache>();

    set_linear_filters();

    p.show = make_show_();
    p.show->load(*p.textures, p.window->hwnd);
    p.observer->before_play();
    p.timer = std::make_unique<FrameTimer>();
    p.show->play();
}

bool FrameLoop::pass() {
    Parts& p = *parts_;
    const uint64_t pass = next_pass_++;
    p.observer->before_pass(pass);
    p.show->update();
    p.observer->after_update(pass, *p.show);
    g_device->BeginScene();
    p.show->draw();
    g_device->EndScene();
    if (g_device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST) throw Failure("Lost device.");
    // The first frame has brought every picture the show loaded to the
    // device, which then dropped their CPU copies: loading is over.
    if (pass == 0) return_free_memory();

    bool quit = false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        if (msg.message == WM_QUIT)
            quit = true;
        else if (msg.message == WM_KEYDOWN)
            p.show->key_down(msg.wParam);
    }
    if (GetAsyncKeyState(VK_ESCAPE)) quit = true;
    return !quit;
}

void FrameLoop::finish() {
    parts_->show->stop();
    teardown();
}

void FrameLoop::teardown() { parts_.reset(); }

int run_frames(const RunSettings& settings, const ShowFactory& make_show) {
    try {
        FrameLoop loop(settings, make_show);
        loop.start();
        while (loop.pass()) {
        }
        loop.finish();
    } catch (const Failure& failure) {
        // The loop is gone by now, and with it every window.
        MessageBoxA(nullptr, failure.text.c_str(), nullptr, MB_OK);
        return 1;
    }
    return 0;
}
