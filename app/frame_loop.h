// The run itself: start-up, the frame loop and shutdown around a show, with
// the failure handler that turns any Failure into a message box and exit
// code 1. run_program (app/program.h) calls it with the real Show; tests call
// it with a show of their own to watch the order of the hooks.
//
// Objects live as locals in the order they are made, so both the normal end
// and a failure unwind them in reverse: timer, show (after stop() on the
// normal path only), the texture, material, mesh and scene caches, and last
// the window with its device. The message box comes after all of that, when
// no window is left.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "app/app_window.h"
#include "app/frame_timer.h"
#include "platform/failure.h"
#include "platform/free_memory.h"
#include "platform/win32.h"
#include "material/material.h"
#include "render/device.h"
#include "resources/texture_cache.h"
#include "scene/mesh.h"
#include "scene/scene.h"

// Watches a run at fixed points; a capture records through it. Every hook
// runs inside the failure handler, so a hook may raise Failure.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // g_device has just been published; nothing is drawn yet.
    virtual void device_ready(Device&, HWND) {}
    // Top of a frame-loop pass that will run (the quit flag was clear).
    virtual void before_pass(uint64_t) {}
    // The show has taken this pass's spectrum and gamma ramp.
    virtual void after_update(uint64_t, const float*, int32_t) {}
};

struct RunSettings {
    bool full_screen = true;
    // Refuse to start when SDL can only offer an invisible, headless display.
    bool require_display = true;
    RunObserver* observer = nullptr;
};

constexpr const char* kWindowTitle = "KORVANDELIT!!!!!";
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;
namespace frame_loop_detail {

// Clears g_device when the window that owns the device goes, so nothing can
// reach a released device through it.
struct PublishedDevice {
    explicit PublishedDevice(Device* device) { g_device = device; }
    ~PublishedDevice() { g_device = nullptr; }
    PublishedDevice(const PublishedDevice&) = delete;
    PublishedDevice& operator=(const PublishedDevice&) = delete;
};

inline void set_linear_filters() {
    for (uint32_t stage = 0; stage < 8; ++stage) {
        g_device->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        g_device->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        g_device->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    }
}

// Gives back require_display's video reference when the run ends, after the
// window has gone.
struct DisplayCheckHold {
    bool held = false;
    ~DisplayCheckHold() {
        if (held) release_display_check();
    }
};

template <typename ShowT, typename... ShowArgs>
void run_show(const RunSettings& settings, ShowArgs&&... show_args) {
    RunObserver none;
    RunObserver& observer = settings.observer ? *settings.observer : none;
    DisplayCheckHold display_check;
    if (settings.require_display) display_check.held = require_display();

    AppWindow window(kWindowTitle, kScreenWidth, kScreenHeight, D3DFMT_X8R8G8B8, settings.full_screen);
    PublishedDevice published(window.device);
    observer.device_ready(*window.device, window.hwnd);

    // Made for the length of the run though the show asks only for
    // pictures; each gives back its references when it goes, texture cache first.
    SceneCache scenes;
    MeshCache meshes;
    MaterialCache materials;
    TextureCache textures;

    set_linear_filters();

    ShowT show(std::forward<ShowArgs>(show_args)...);
    show.load(textures, window.hwnd);
    FrameTimer timer;
    show.play();

    bool quit = false;
    for (uint64_t pass = 0;; ++pass) {
        if (quit) break;
        observer.before_pass(pass);
        show.update();
        observer.after_update(pass, show.spectrum, show.scroll);
        g_device->BeginScene();
        show.draw();
        g_device->EndScene();
        if (g_device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST) throw Failure("Lost device.");
        // The first frame has brought every picture the show loaded to the
        // device, which then dropped their CPU copies: loading is over.
        if (pass == 0) return_free_memory();

        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            if (msg.message == WM_QUIT)
                quit = true;
            else if (msg.message == WM_KEYDOWN)
                show.key_down(msg.wParam);
        }
        if (GetAsyncKeyState(VK_ESCAPE)) quit = true;
    }

    show.stop();
}

}  // namespace frame_loop_detail

// 0 after a normal end; 1 after a failure, shown with MessageBoxA once
// everything the run built is gone. `show_args` go to the show's constructor.
template <typename ShowT, typename... ShowArgs>
int run_frames(const RunSettings& settings, ShowArgs&&... show_args) {
    try {
        frame_loop_detail::run_show<ShowT>(settings, std::forward<ShowArgs>(show_args)...);
    } catch (const Failure& failure) {
        MessageBoxA(nullptr, failure.text.c_str(), nullptr, MB_OK);
        return 1;
    }
    return 0;
}
