// korvtool view: a window on one scene, loaded as the program loads data
// (archive first, then data/), drawn by the scene renderer under a camera that
// orbits the scene's bounds. It runs in the program's own frame loop, so it
// also records headless through the program's capture.
#include <SDL.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/capture.h"
#include "app/frame_loop.h"
#include "app/program.h"
#include "scene/scene_renderer.h"
#include "tools/commands.h"

namespace {

const char kUsage[] =
    "usage: korvtool view SCENE [-C DIR] [--windowed] [--turntable SECONDS]\n"
    "       korvtool view SCENE [-C DIR] [--turntable SECONDS] --capture PATH [--frames N] [--fps F]\n"
    "                         [--clock-ms MS] [--press FRAME:KEY]...\n"
    "\n"
    "Shows the scene file SCENE as the program would load it: from the archive\n"
    "\"gorvex.yo\" first, then from data/, with the camera framed on the scene.\n"
    "\n"
    "  drag with the left button   orbit around the scene\n"
    "  mouse wheel                 zoom in and out\n"
    "  arrow keys                  orbit by 15 degrees\n"
    "  R                           reload every file from disk (a scene that no\n"
    "                              longer loads is reported and shows nothing)\n"
    "  Escape                      quit\n"
    "\n"
    "  -C DIR              look for the archive and data/ in DIR\n"
    "  --windowed          accepted for the program's sake; the viewer is always a window\n"
    "  --turntable S       turn the camera once around the scene every S seconds\n"
    "  --capture PATH      record instead of showing, exactly as the program records\n"
    "                      (see korvandelit --help): into a directory PATH one\n"
    "                      frame-NNNNNN.png per frame (800x600), audio.wav (silence)\n"
    "                      and timeline.jsonl, or one .mkv or .mp4 video file; the\n"
    "                      same on every run\n"
    "  --frames N          frame-loop passes to record (default 180)\n"
    "  --fps F             capture frame rate (default 60)\n"
    "  --clock-ms MS       what the clock reads at pass 0 (default 0)\n"
    "  --press FRAME:KEY   press KEY (up, down or escape) before pass FRAME\n"
    "  --help              this text\n";

constexpr float kPi = 3.14159265358979f;
constexpr float kFieldOfView = kPi / 3;  // vertical, 60 degrees
constexpr float kArrowStep = kPi / 12;   // 15 degrees
constexpr float kDragStep = 0.01f;       // radians per pixel dragged
constexpr D3DCOLOR kBackground = 0xFF1E2430u;

struct ViewSettings {
    std::string scene;
    double turntable_seconds = 0;  // 0: the camera stands still
};

// The camera circles `target` at `distance`; yaw 0 looks from -z towards +z,
// a positive pitch looks down from above.
struct OrbitCamera {
    Vec3 target;
    float radius = 1;  // of the scene's bounds
    float distance = 3;
    float yaw = 0.5f;
    float pitch = 0.35f;

    void frame(const SceneBounds& box) {
        if (box.empty) {
            target = {0, 0, 0};
            radius = 1;
        } else {
            target = {(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2};
            Vec3 half{(box.max.x - box.min.x) / 2, (box.max.y - box.min.y) / 2, (box.max.z - box.min.z) / 2};
            radius = std::sqrt(half.x * half.x + half.y * half.y + half.z * half.z);
            if (!(radius > 1e-6f)) radius = 1;
        }
        // The whole bounding sphere fits the narrower (vertical) field of view.
        distance = radius / std::sin(kFieldOfView / 2) * 1.05f;
    }
    void orbit(float d_yaw, float d_pitch) {
        yaw += d_yaw;
        pitch = std::fmax(-1.5f, std::fmin(1.5f, pitch + d_pitch));
    }
    void zoom(float steps) {
        distance *= std::pow(0.9f, steps);
        distance = std::fmax(radius * 0.05f, std::fmin(radius * 50, distance));
    }
    Matrix view(float extra_yaw) const {
        const float y = yaw + extra_yaw;
        Vec3 eye{target.x + distance * std::sin(y) * std::cos(pitch), target.y + distance * std::sin(pitch),
                 target.z - distance * std::cos(y) * std::cos(pitch)};
        return scene_look_at(eye, target, {0, 1, 0});
    }
    Matrix projection() const {
        // Depth only as deep as the scene: the bounding sphere, seen from here.
        const float near_plane = std::fmax(distance - radius * 1.1f, distance * 0.01f);
        const float far_plane = distance + radius * 1.1f;
        return scene_perspective(kFieldOfView, 800.0f / 600.0f, near_plane, far_plane);
    }
};

// What the frame loop runs in place of the show.
class SceneView {
public:
    explicit SceneView(const ViewSettings& settings) : settings_(settings) {}
    ~SceneView() {
        if (watching_) SDL_DelEventWatch(&SceneView::watch, this);
        renderer_.reset();
        scenes_.reset();
    }
    SceneView(const SceneView&) = delete;
    SceneView& operator=(const SceneView&) = delete;

    void load(TextureCache&, HWND) {
        load_scene();  // a scene that does not load at start ends the run with its text
        camera_.frame(renderer_->bounds());
        // Mouse events never become window messages; they are watched as SDL delivers them.
        SDL_AddEventWatch(&SceneView::watch, this);
        watching_ = true;
    }
    void play() { start_ms_ = timeGetTime(); }
    void update() {
        camera_.orbit(-drag_x_ * kDragStep, drag_y_ * kDragStep);
        camera_.zoom(wheel_);
        drag_x_ = drag_y_ = 0;
        wheel_ = 0;
    }
    void draw() {
        g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0);
        float turn = 0;
        if (settings_.turntable_seconds > 0) {
            const double elapsed = double(uint32_t(timeGetTime() - start_ms_)) / 1000.0;
            turn = float(std::fmod(elapsed / settings_.turntable_seconds, 1.0) * 2 * kPi);
        }
        if (renderer_) renderer_->draw(camera_.view(turn), camera_.projection());
    }
    void key_down(WPARAM key) {
        if (key == VK_LEFT) camera_.orbit(kArrowStep, 0);
        if (key == VK_RIGHT) camera_.orbit(-kArrowStep, 0);
        if (key == VK_UP) camera_.orbit(0, kArrowStep);
        if (key == VK_DOWN) camera_.orbit(0, -kArrowStep);
        if (key == 'R') reload();
    }
    void stop() {}

    float spectrum[256] = {};  // the viewer has no music: the capture logs silence
    int32_t scroll = 0;

private:
    void load_scene() {
        scenes_ = std::make_unique<SceneCache>();
        renderer_ = std::make_unique<SceneRenderer>(*scenes_->get(settings_.scene));
    }
    void reload() {
        // Every reference goes first, so the process-wide registries forget
        // each file and the loads below read them again.
        renderer_.reset();
        scenes_.reset();
        try {
            load_scene();
            std::fprintf(stderr, "korvtool view: reloaded %s\n", settings_.scene.c_str());
        } catch (const Failure& failure) {
            renderer_.reset();
            scenes_.reset();
            std::fprintf(stderr, "korvtool view: %s\n(fix the file and press R again)\n", failure.text.c_str());
        }
    }
    static int watch(void* self, SDL_Event* event) {
        SceneView& view = *static_cast<SceneView*>(self);
        if (event->type == SDL_MOUSEMOTION && (event->motion.state & SDL_BUTTON_LMASK)) {
            view.drag_x_ += float(event->motion.xrel);
            view.drag_y_ += float(event->motion.yrel);
        } else if (event->type == SDL_MOUSEWHEEL) {
            view.wheel_ += event->wheel.preciseY;
        }
        return 0;
    }

    ViewSettings settings_;
    std::unique_ptr<SceneCache> scenes_;
    std::unique_ptr<SceneRenderer> renderer_;
    OrbitCamera camera_;
    uint32_t start_ms_ = 0;
    float drag_x_ = 0, drag_y_ = 0, wheel_ = 0;
    bool watching_ = false;
};

int usage_error(const std::string& text) {
    std::fprintf(stderr, "korvtool view: %s\nTry 'korvtool view --help'.\n", text.c_str());
    return 2;
}

int run(int argc, char** argv) {
    ViewSettings view;
    std::vector<std::string> program_args;  // the program's own options, parsed by the program's parser
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--turntable" || arg.rfind("--turntable=", 0) == 0) {
            std::string value = arg.size() > 11 ? arg.substr(12) : (i + 1 < argc ? argv[++i] : "");
            char* end = nullptr;
            errno = 0;
            view.turntable_seconds = std::strtod(value.c_str(), &end);
            if (value.empty() || *end || errno || !std::isfinite(view.turntable_seconds) ||
                view.turntable_seconds <= 0)
                return usage_error("--turntable needs a number of seconds above 0, not '" + value + "'");
            continue;
        }
        const bool takes_value = arg == "-C" || arg == "--capture" || arg == "--frames" || arg == "--fps" ||
                                 arg == "--clock-ms" || arg == "--press";
        if (takes_value) {
            program_args.push_back(arg);
            if (i + 1 < argc) program_args.push_back(argv[++i]);
            continue;
        }
        if (arg.empty() || arg[0] == '-') {
            program_args.push_back(arg);
            continue;
        }
        if (!view.scene.empty()) return usage_error("one scene at a time: '" + view.scene + "' and '" + arg + "'");
        view.scene = arg;
    }
    if (view.scene.empty()) return usage_error("no scene named");
    CommandLine command = parse_command_line(program_args);
    if (command.outcome == CommandLine::Error) return usage_error(command.error);
    ProgramOptions options = command.options;

    std::string shown_dir = options.capture_dir;
    if (options.capturing()) {
        // Taken relative to where the command was given, not to -C's directory.
        std::error_code ignored;
        std::filesystem::path absolute = std::filesystem::absolute(options.capture_dir, ignored);
        if (!absolute.empty()) options.capture_dir = absolute.string();
    }
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
        std::fprintf(stderr, "korvtool view: cannot change to directory %s: %s\n", options.directory.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (options.capturing()) return run_capture<SceneView>("korvtool view", options, shown_dir, view);

    RunSettings settings;
    settings.full_screen = false;
    return run_frames<SceneView>(settings, view);
}

const KorvCommand command("view", "show a scene in a window (or record it headless)", run);

}  // namespace
