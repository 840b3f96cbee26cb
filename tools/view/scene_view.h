// The scene viewer's show: what `korvtool view` runs on the run layer
// (run/show_hooks.h). A capture's timeline logs its camera after each update:
// "yaw", "pitch" (radians, before the turntable's turn) and "distance".
//
// It loads one scene through a SceneCache of its own, frames an orbiting
// camera on the scene's bounds, and draws it with the scene renderer over a
// dark background. Mouse drags (left button) orbit and the wheel zooms, as SDL
// delivers them; arrow keys orbit by 15 degrees; R drops every cached file
// and loads the scene again from disk. A scene that fails to load at start
// raises Failure; one that fails on R is reported on standard error, and
// nothing is drawn until an R that loads again. With a turntable time the
// camera turns once around the scene in that many seconds of timeGetTime,
// which a capture drives from the frame number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32.h"
#include "run/show_hooks.h"
#include "scene/scene_renderer.h"

class TextureCache;
union SDL_Event;

struct ViewSettings {
    std::string scene;
    double turntable_seconds = 0;  // 0: the camera stands still
};

// The camera circles `target` at `distance`; yaw 0 looks from -z towards +z,
// a positive pitch looks down from above. The projection is 60 degrees high
// for an 800x600 picture, its depth range the bounding sphere's.
struct OrbitCamera {
    Vec3 target;
    float radius = 1;  // of the scene's bounds
    float distance = 3;
    float yaw = 0.5f;
    float pitch = 0.35f;

    // Centres on the box and backs off until the sphere around it fits.
    void frame(const SceneBounds& box);
    void orbit(float d_yaw, float d_pitch);  // pitch stays within +-1.5 radians
    void zoom(float steps);                  // each step 10% closer; negative backs off
    Matrix view(float extra_yaw) const;
    Matrix projection() const;
};

class SceneView : public ShowHooks {
public:
    explicit SceneView(const ViewSettings& settings);
    ~SceneView() override;
    SceneView(const SceneView&) = delete;
    SceneView& operator=(const SceneView&) = delete;

    void load(TextureCache& textures, HWND window) override;
    void play() override;
    void update() override;
    void draw() override;
    void key_down(WPARAM key) override;
    void stop() override {}
    void write_timeline(TimelineRecord& record) const override;

    bool has_scene() const { return renderer_ != nullptr; }
    const OrbitCamera& camera() const { return camera_; }

private:
    void load_scene();
    void reload();
    static int watch(void* self, SDL_Event* event);

    ViewSettings settings_;
    std::unique_ptr<SceneCache> scenes_;
    std::unique_ptr<SceneRenderer> renderer_;
    OrbitCamera camera_;
    uint32_t start_ms_ = 0;
    float drag_x_ = 0, drag_y_ = 0, wheel_ = 0;
    bool watching_ = false;
};
