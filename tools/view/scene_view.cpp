/*
 * OrbitCamera keeps a camera on a sphere around a target and turns its yaw, pitch and distance
 * into view and projection matrices. SceneView owns a SceneCache and a SceneRenderer built from
 * one of its scenes. An SDL event watch adds mouse drags and wheel turns into fields, update()
 * applies them to the camera once per frame, and draw() adds the turntable's yaw. After a failed
 * reload both pointers stay empty, and draw() skips the renderer until an R press loads the scene
 * again.
 */
#include "tools/view/scene_view.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>

#include "platform/failure.h"
#include "render/device.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kFieldOfView = kPi / 3;  // vertical, 60 degrees
constexpr float kArrowStep = kPi / 12;   // 15 degrees
constexpr float kDragStep = 0.01f;       // radians per pixel dragged
constexpr D3DCOLOR kBackground = 0xFF1E2430u;

}  // namespace

void OrbitCamera::frame(const SceneBounds& box) {
    if (box.empty) {
        target = {0, 0, 0};
        radius = 1;
    } else {
        target = {(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2};
        Vec3 half{(box.max.x - box.min.x) / 2, (box.max.y - box.min.y) / 2, (box.max.z - box.min.z) / 2};
        radius = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z);
        // The negated test also catches NaN; a single-point box gives radius 0, which becomes 1.
        if (!(radius > 1e-6f)) radius = 1;
    }
    // The whole bounding sphere fits the narrower (vertical) field of view.
    distance = radius / std::sin(kFieldOfView / 2) * 1.05f;
}

void OrbitCamera::orbit(float d_yaw, float d_pitch) {
    yaw += d_yaw;
    // 1.5 stays short of straight up or down (π/2 ≈ 1.571), where the fixed up vector would line
    // up with the view direction.
    pitch = std::fmax(-1.5f, std::fmin(1.5f, pitch + d_pitch));
}

void OrbitCamera::zoom(float steps) {
    // Two wheel steps give 0.81 of the distance and one step back gives about 1.11; the clamp then
    // keeps it between 0.05 and 50 radii.
    distance *= std::pow(0.9f, steps);
    distance = std::fmax(radius * 0.05f, std::fmin(radius * 50, distance));
}

Matrix OrbitCamera::view(float extra_yaw) const {
    const float y = yaw + extra_yaw;
    // With yaw 0 and pitch 0 the eye sits at target minus distance along z.
    Vec3 eye{target.x + distance * std::sin(y) * std::cos(pitch), target.y + distance * std::sin(pitch),
             target.z - distance * std::cos(y) * std::cos(pitch)};
    return scene_look_at(eye, target, {0, 1, 0});
}

Matrix OrbitCamera::projection() const {
    // Depth only as deep as the scene: the bounding sphere, seen from here.
    const float near_plane = std::fmax(distance - radius * 1.1f, distance * 0.01f);
    const float far_plane = distance + radius * 1.1f;
    return scene_perspective(kFieldOfView, 800.0f / 600.0f, near_plane, far_plane);
}

SceneView::SceneView(const ViewSettings& settings) : settings_(settings) {}

SceneView::~SceneView() {
    // The watch goes first so that SDL never calls it with a destroyed object.
    if (watching_) SDL_DelEventWatch(&SceneView::watch, this);
    // The renderer goes before the cache whose scene it was built from.
    renderer_.reset();
    scenes_.reset();
}

void SceneView::load(TextureCache&, HWND) {
    load_scene();  // a scene that does not load at start ends the run with its text
    camera_.frame(renderer_->bounds());
    // Mouse events never become window messages; they are watched as SDL delivers them.
    SDL_AddEventWatch(&SceneView::watch, this);
    watching_ = true;
}

void SceneView::play() { start_ms_ = timeGetTime(); }

void SceneView::update() {
    // Mouse y grows downwards, so dragging down raises the pitch and the view comes from higher
    // up.
    camera_.orbit(-drag_x_ * kDragStep, drag_y_ * kDragStep);
    camera_.zoom(wheel_);
    drag_x_ = drag_y_ = 0;
    wheel_ = 0;
}

void SceneView::draw() {
    g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0);
    float turn = 0;
    if (settings_.turntable_seconds > 0) {
        // Unsigned subtraction keeps elapsed right across a timeGetTime wrap; with 10 seconds per
        // turn and 25 elapsed, fmod gives 0.5, a turn of π.
        const double elapsed = double(uint32_t(timeGetTime() - start_ms_)) / 1000.0;
        turn = float(std::fmod(elapsed / settings_.turntable_seconds, 1.0) * 2 * kPi);
    }
    if (renderer_) renderer_->draw(camera_.view(turn), camera_.projection());
}

void SceneView::key_down(WPARAM key) {
    if (key == VK_LEFT) camera_.orbit(kArrowStep, 0);
    if (key == VK_RIGHT) camera_.orbit(-kArrowStep, 0);
    if (key == VK_UP) camera_.orbit(0, kArrowStep);
    if (key == VK_DOWN) camera_.orbit(0, -kArrowStep);
    if (key == 'R') reload();
}

void SceneView::write_timeline(TimelineRecord& record) const {
    record.add("yaw", camera_.yaw);
    record.add("pitch", camera_.pitch);
    record.add("distance", camera_.distance);
}

void SceneView::load_scene() {
    scenes_ = std::make_unique<SceneCache>();
    renderer_ = std::make_unique<SceneRenderer>(*scenes_->get(settings_.scene));
}

void SceneView::reload() {
    // Every reference goes first, so the process-wide registries forget each
    // file and the loads below read them again.
    renderer_.reset();
    scenes_.reset();
    try {
        load_scene();
        std::fprintf(stderr, "korvtool view: reloaded %s\n", settings_.scene.c_str());
    } catch (const Failure& failure) {
        // The reset drops anything a partial load left, so has_scene() is false.
        renderer_.reset();
        scenes_.reset();
        std::fprintf(stderr, "korvtool view: %s\n(fix the file and press R again)\n", failure.text.c_str());
    }
}

int SceneView::watch(void* self, SDL_Event* event) {
    SceneView& view = *static_cast<SceneView*>(self);
    // Motion counts only while the left button is held.
    if (event->type == SDL_MOUSEMOTION && (event->motion.state & SDL_BUTTON_LMASK)) {
        view.drag_x_ += float(event->motion.xrel);
        view.drag_y_ += float(event->motion.yrel);
    } else if (event->type == SDL_MOUSEWHEEL) {
        view.wheel_ += event->wheel.preciseY;
    }
    return 0;
}
