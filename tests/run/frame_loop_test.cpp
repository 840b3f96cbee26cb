// The run's skeleton: start-up order, frame passes, the ways a run ends, and
// the unwinding after a failure. A show of the test's own logs its hooks into
// the device's call log, so one list shows hooks and device calls in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/window_internal.h"
#include "run/app_window.h"
#include "run/capture.h"
#include "run/frame_loop.h"
#include "tests/support/gl_device.h"
#include "tests/support/scoped_work_dir.h"

namespace {

// Show hooks push their names here, and Script hands the same vector to the device as its call
// log, so hooks and device calls share one ordered list.
std::vector<std::string> g_log;

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied into a std::string, because the pointer getenv returns may not
    // survive the setenv that follows.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value, 1);
    }
    // Restores the old value, or removes the variable if it was not set before. name_ must outlive
    // the object, which holds for the string literals passed in.
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    std::string old_;
};
// What the show does at load; empty: it draws and presents like the real one.
std::function<void()> g_load_action;
// The hook that raises Failure after logging itself; empty: none.
std::string g_fail_in;

// Called after the hook has logged itself, so the log shows the hook just before the unwinding
// lines.
void fail_if_in(const char* hook) {
    if (g_fail_in == hook) throw Failure(std::string("failed in ") + hook);
}

struct LoggingShow : ShowHooks {
    float spectrum[256] = {};
    int32_t scroll = 0;

    LoggingShow() { g_log.push_back("Show()"); }
    ~LoggingShow() override { g_log.push_back("~Show()"); }
    // Draws and presents one picture, as the real loading picture does. A lost device at that
    // Present becomes Failure("Lost device."), the text that the run then prints.
    void load(TextureCache&, HWND window) override {
        g_log.push_back(window ? "Show::load" : "Show::load without window");
        if (g_load_action) g_load_action();
        g_device->BeginScene();
        g_device->EndScene();
        if (g_device->Present(nullptr, nullptr, nullptr, nullptr) == D3DERR_DEVICELOST) throw Failure("Lost device.");
    }
    void play() override {
        g_log.push_back("Show::play");
        fail_if_in("play");
    }
    // Sets spectrum[7] so the observer can see update's effect, and records the clock value that
    // each pass sees.
    void update() override {
        spectrum[7] = 0.25f;
        clock_seen.push_back(timeGetTime());
        g_log.push_back("Show::update");
        fail_if_in("update");
    }
    void draw() override {
        g_log.push_back("Show::draw");
        fail_if_in("draw");
    }
    // VK_DOWN is 40 and raises scroll by 100, which the capture timeline later shows.
    void key_down(WPARAM key) override {
        if (key == VK_DOWN) scroll += 100;
        g_log.push_back("Show::key_down(" + std::to_string(key) + ")");
        fail_if_in("key_down");
    }
    static std::vector<uint32_t> clock_seen;
    void stop() override {
        g_log.push_back("Show::stop");
        fail_if_in("stop");
    }
    // Writes scroll and then all 256 spectrum values, in that order.
    void write_timeline(TimelineRecord& record) const override {
        record.add("scroll", int64_t(scroll));
        record.add("spectrum", spectrum, 256);
    }
};

// The run builds the show through this factory, so "Show()" is logged inside the run, after device
// set-up.
ShowFactory logging_show() {
    return [] { return std::make_unique<LoggingShow>(); };
}

std::vector<uint32_t> LoggingShow::clock_seen;

// Runs a script of actions before given passes and keeps the device's log.
class Script : public RunObserver {
public:
    // Each entry is a pass index and an action that runs at the start of that pass, in listed
    // order.
    std::vector<std::pair<uint64_t, std::function<void()>>> before;
    HWND window = nullptr;
    uint64_t passes = 0;
    std::vector<float> spectrum_seen;

    // From this point on, the device appends its calls to g_log, interleaved with the hook names.
    void device_ready(Device& device, HWND hwnd) override {
        window = hwnd;
        device.set_call_log(&g_log);
    }
    void before_play() override { g_log.push_back("before_play"); }
    void before_pass(uint64_t pass) override {
        // After a run, passes holds the number of passes that began.
        passes = pass + 1;
        g_log.push_back("pass " + std::to_string(pass));
        for (auto& [when, action] : before)
            if (when == pass) action();
    }
    void after_update(uint64_t, const ShowHooks& show) override {
        // The cast holds because logging_show only ever makes a LoggingShow.
        spectrum_seen.push_back(static_cast<const LoggingShow&>(show).spectrum[7]);
    }
};

class RunFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument 0 keeps any video driver already chosen in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        keep_gl_driver_resident();  // else its allocations read as leaks once SDL unloads it
        // The globals are shared by every test, so each test starts them cleared.
        g_log.clear();
        g_load_action = nullptr;
        g_fail_in.clear();
        LoggingShow::clock_seen.clear();
    }
    // Releases Escape and drains queued messages, so a quit or key message left by one test cannot
    // end or steer the next.
    void TearDown() override {
        platform_set_key_held(VK_ESCAPE, false);
        g_load_action = nullptr;
        g_fail_in.clear();
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // Failure text is printed to stderr, so it is captured into box_text.
    int run(bool full_screen = false) {
        RunSettings settings;
        settings.full_screen = full_screen;
        settings.require_display = false;
        settings.observer = &script;
        ::testing::internal::CaptureStderr();
        int code = run_frames(settings, logging_show());
        box_text = ::testing::internal::GetCapturedStderr();
        return code;
    }

    // The loop ends after the pass before which Escape is first held.
    void hold_escape_before(uint64_t pass) {
        script.before.push_back({pass, [] { platform_set_key_held(VK_ESCAPE, true); }});
    }

    // The log from `first` on, without lines that start with one of `skip`.
    std::vector<std::string> log_from(const std::string& first, std::vector<std::string> skip = {}) const {
        // Starts at the first line equal to `first`; if there is no such line, the result is
        // empty.
        std::vector<std::string> out;
        auto it = std::find(g_log.begin(), g_log.end(), first);
        for (; it != g_log.end(); ++it) {
            bool skipped = false;
            for (const std::string& prefix : skip) skipped |= it->rfind(prefix, 0) == 0;
            if (!skipped) out.push_back(*it);
        }
        return out;
    }

    Script script;
    std::string box_text;
};

// One pass in order: update before the scene, draw between BeginScene and EndScene, then Present.
const std::vector<std::string> kPass = {"Show::update", "BeginScene()", "Show::draw", "EndScene()", "Present()"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// For example, pass(1, {"Show::key_down(40)"}) gives "pass 1", the five kPass lines, then the key
// line, because keys are handled after Present.
std::vector<std::string> pass(uint64_t n, std::vector<std::string> after_present = {}) {
    return joined({{"pass " + std::to_string(n)}, kPass, after_present});
}

TEST_F(RunFrames, StartsUpInOrderAndEndsAfterThePassInWhichEscapeIsHeld) {
    hold_escape_before(2);
    ASSERT_EQ(run(), 0) << box_text;

    std::vector<std::string> filters;
    // 8 stages * 3 filter types gives 24 sampler calls, which must come before anything else in
    // the log.
    for (uint32_t stage = 0; stage < 8; ++stage)
        for (uint32_t type : {5u, 6u, 7u})  // mag, min, mip: linear
            filters.push_back("SetSamplerState(" + std::to_string(stage) + ", " + std::to_string(type) + ", 2)");
    std::vector<std::string> start(g_log.begin(), g_log.begin() + std::min(g_log.size(), filters.size()));
    EXPECT_EQ(start, filters) << "linear filters on stages 0..7 come first";

    // Escape held before pass 2 means passes 0, 1 and 2 run. Then the show stops, is destroyed,
    // and the device is emptied and released, in that order.
    EXPECT_EQ(log_from("Show()"),
              joined({{"Show()", "Show::load", "BeginScene()", "EndScene()", "Present()", "before_play", "Show::play"},
                      pass(0),
                      pass(1), pass(2), {"Show::stop", "~Show()", "EvictManagedResources()", "Device::Release()"}}));
    EXPECT_EQ(script.spectrum_seen, std::vector<float>(3, 0.25f)) << "the observer sees the spectrum after update";
    EXPECT_EQ(g_device, nullptr) << "no device is published once the window is gone";
    EXPECT_EQ(platform_sdl_window(script.window), nullptr);
    EXPECT_TRUE(box_text.empty()) << box_text;
}

// Each message is posted at the start of pass 1, and the run ends after that pass (passes == 2).
// In the first case, key messages queued after WM_QUIT still reach the show. A key-up logs
// nothing, while a repeat, with bit 30 set, logs a press.
TEST_F(RunFrames, KeyPressesReachTheShowAndQuitMessagesEndTheLoopAfterTheQueueIsDrained) {
    const struct {
        const char* name;
        std::function<void(HWND)> post;
        std::vector<std::string> pass1_after_present;
    } cases[] = {
        {"WM_QUIT then keys",
         [](HWND w) {
             PostQuitMessage(0);
             PostMessageA(w, WM_KEYDOWN, VK_DOWN, 1);
             PostMessageA(w, WM_KEYUP, VK_DOWN, 1);
             PostMessageA(w, WM_KEYDOWN, VK_UP, 1 | (1 << 30));  // a repeat counts as a press
         },
         {"Show::key_down(40)", "Show::key_down(38)"}},
        {"window closed", [](HWND w) { PostMessageA(w, WM_CLOSE, 0, 0); }, {}},
        {"close from the system menu", [](HWND w) { PostMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0); }, {}},
        {"Alt+F4", [](HWND w) { PostMessageA(w, WM_SYSKEYDOWN, VK_F4, 1); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        // The Script is reset for each case so that old actions and counts do not carry over.
        script = Script();
        script.before.push_back({1, [this, &c] { c.post(script.window); }});
        hold_escape_before(5);  // only a safety net: the quit message must end it first
        ASSERT_EQ(run(), 0) << box_text;
        EXPECT_EQ(script.passes, 2u);
        EXPECT_EQ(log_from("pass 1"), joined({pass(1, c.pass1_after_present),
                                              {"Show::stop", "~Show()", "EvictManagedResources()", "Device::Release()"}}));
        platform_set_key_held(VK_ESCAPE, false);
    }
}

// Screen-saver and monitor-power requests return 0 without calling the default procedure. Other
// messages call it, counted as +2. WM_CLOSE only posts WM_QUIT with code 0.
TEST_F(RunFrames, ScreenSaverAndMonitorPowerAreRefusedWithoutTheDefaultProcedure) {
    HWND window = reinterpret_cast<HWND>(1);  // never dereferenced: no message here reaches a window
    uint64_t before = platform_default_proc_calls();
    EXPECT_EQ(AppWindow::window_proc(window, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
    EXPECT_EQ(AppWindow::window_proc(window, WM_SYSCOMMAND, SC_MONITORPOWER, 2), 0);
    EXPECT_EQ(platform_default_proc_calls(), before);

    EXPECT_EQ(AppWindow::window_proc(nullptr, WM_SYSCOMMAND, SC_SCREENSAVE + 1, 0), 0);
    EXPECT_EQ(AppWindow::window_proc(nullptr, WM_KEYDOWN, VK_UP, 1), 0);
    EXPECT_EQ(platform_default_proc_calls(), before + 2) << "everything else gets the default answer";

    EXPECT_EQ(AppWindow::window_proc(nullptr, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(platform_default_proc_calls(), before + 2);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT) << "a close request posts the quit message";
    EXPECT_EQ(msg.wParam, 0u);
}

// The device is lost at the start of pass 1. That pass still completes in the log, then the run
// exits with 1 and skips Show::stop, unwinding from the destructor onward.
TEST_F(RunFrames, LostDeviceUnwindsInReverseWithoutStoppingTheShow) {
    script.before.push_back({1, [] { g_device->set_lost(true); }});
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(box_text, "Lost device.\n");
    EXPECT_EQ(log_from("pass 1"), joined({pass(1), {"~Show()", "EvictManagedResources()", "Device::Release()"}}));
    EXPECT_EQ(g_device, nullptr);
    EXPECT_EQ(platform_sdl_window(script.window), nullptr);
}

// A load that fails never reaches play or any pass. The second half loses the device inside load,
// so the loading picture's Present raises the failure.
TEST_F(RunFrames, FailedStartUpShowsTheTextAndNeverPlays) {
    g_load_action = [] { throw Failure("Failed to load load.png\nfile not found: load.png"); };
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(box_text, "Failed to load load.png\nfile not found: load.png\n");
    EXPECT_EQ(log_from("Show()"),
              (std::vector<std::string>{"Show()", "Show::load", "~Show()", "EvictManagedResources()", "Device::Release()"}));
    EXPECT_EQ(script.passes, 0u);

    g_log.clear();
    // The Present inside load then reports the lost device and raises the failure.
    g_load_action = [] { g_device->set_lost(true); };  // the loading picture's Present
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(box_text, "Lost device.\n");
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "Show::play"), 0);
}

// For each hook that fails, everything after its log line is the unwinding. Show::stop appears
// only in the case where stop is the failing hook.
TEST_F(RunFrames, AFailureInAnyHookUnwindsInReverseAndOnlyANormalEndStops) {
    const std::vector<std::string> unwound = {"~Show()", "EvictManagedResources()", "Device::Release()"};
    const struct {
        const char* hook;
        std::vector<std::string> from_the_hook;
    } cases[] = {
        {"play", {"Show::play"}},
        {"update", {"Show::update"}},
        {"draw", {"Show::draw"}},
        {"key_down", {"Show::key_down(40)"}},
        {"stop", {"Show::stop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook);
        g_log.clear();
        script = Script();
        g_fail_in = c.hook;
        // Down is posted in pass 0 so the key_down hook runs, and Escape before pass 1 lets a
        // normal end reach stop.
        script.before.push_back({0, [this] { PostMessageA(script.window, WM_KEYDOWN, VK_DOWN, 1); }});
        hold_escape_before(1);
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(box_text, std::string("failed in ") + c.hook + "\n");
        EXPECT_EQ(log_from(c.from_the_hook.front()), joined({c.from_the_hook, unwound}));
        EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "Show::stop"), g_fail_in == "stop" ? 1 : 0);
        EXPECT_EQ(g_device, nullptr);
        EXPECT_EQ(platform_sdl_window(script.window), nullptr);
        platform_set_key_held(VK_ESCAPE, false);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
}

// A host that calls the loop one pass at a time (a browser does) gets exactly
// the run that run_frames makes; dropped before finish(), it unwinds as after
// a failure.
TEST_F(RunFrames, OnePassAtATimeIsTheSameRunAndDroppingItUnwinds) {
    // A full run_frames run gives the log that the pass-by-pass runs must match.
    hold_escape_before(2);
    ASSERT_EQ(run(), 0) << box_text;
    const std::vector<std::string> whole = g_log;
    platform_set_key_held(VK_ESCAPE, false);

    RunSettings settings;
    settings.full_screen = false;
    settings.require_display = false;
    settings.observer = &script;
    // settings keeps a pointer to script, which is assigned again in each case, so the pointer
    // stays valid.
    for (bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "finished" : "dropped after two passes");
        g_log.clear();
        script = Script();
        hold_escape_before(2);
        {
            FrameLoop loop(settings, logging_show());
            loop.start();
            EXPECT_EQ(g_log.back(), "Show::play");
            EXPECT_TRUE(loop.pass());
            EXPECT_TRUE(loop.pass());
            if (finished) {
                // Escape held before pass 2 makes that third pass return false.
                EXPECT_FALSE(loop.pass()) << "Escape was held before pass 2";
                EXPECT_EQ(loop.passes_run(), 3u);
                loop.finish();
                EXPECT_EQ(g_log, whole);
            }
        }
        // Dropping the loop after two passes unwinds as after a failure, without Show::stop.
        if (!finished) {
            EXPECT_EQ(log_from("pass 1"),
                      joined({pass(1), {"~Show()", "EvictManagedResources()", "Device::Release()"}}));
        }
        EXPECT_EQ(g_device, nullptr);
        platform_set_key_held(VK_ESCAPE, false);
    }
}

// An unknown video driver means no window, so no device is made and nothing is logged.
TEST_F(RunFrames, WindowThatCannotBeMadeFailsWithItsText) {
    int code = 0;
    {
        ScopedEnv driver("SDL_VIDEODRIVER", "no-such-driver");
        code = run(/*full_screen=*/true);
    }
    EXPECT_EQ(code, 1);
    EXPECT_EQ(box_text, "CreateWindowEx failed\n");
    EXPECT_TRUE(g_log.empty()) << "nothing was drawn or made";
}

// ShowCursor(TRUE) - 1 followed by ShowCursor(FALSE) reads the display counter without changing
// it. Full screen lowers the counter by one during the run, and it returns to its old value
// afterwards.
TEST_F(RunFrames, FullScreenHidesTheCursorUntilTeardown) {
    int before = ShowCursor(TRUE) - 1;
    ShowCursor(FALSE);
    int during = 0;
    script.before.push_back({0, [&during] {
                                 during = ShowCursor(TRUE) - 1;
                                 ShowCursor(FALSE);
                             }});
    hold_escape_before(0);
    ASSERT_EQ(run(/*full_screen=*/true), 0) << box_text;
    EXPECT_EQ(during, before - 1);
    int after = ShowCursor(TRUE) - 1;
    ShowCursor(FALSE);
    EXPECT_EQ(after, before);
}

// The offscreen driver counts as an invisible display, so a run that requires a display stops with
// 1 before making anything.
TEST_F(RunFrames, RefusesToStartOnAnInvisibleDisplay) {
    ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    RunSettings settings;
    settings.require_display = true;
    settings.observer = &script;
    ::testing::internal::CaptureStderr();
    int code = run_frames(settings, logging_show());
    std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(text, std::string(kNoDisplayText) + "\n");
    EXPECT_TRUE(g_log.empty());
}

TEST_F(RunFrames, CaptureDrivesTheShowsClockByPassAndRecordsEveryPresent) {
    ScopedWorkDir work;
    CaptureOptions options;
    options.path = work.path() + "/out";
    options.frames = 3;
    options.fps = 30;
    // The clock starts 6 ms before the 32-bit clock wraps.
    options.clock_ms = 4294967290u;  // the 32-bit clock wraps during the capture
    // The key press is made at pass 1, so its scroll of 100 first appears on frame 2's line.
    options.keys = {{1, VK_DOWN}};
    CaptureRecorder recorder(options, 800, 600);
    recorder.begin();
    RunSettings settings;
    settings.require_display = false;
    settings.observer = &recorder;
    ::testing::internal::CaptureStderr();
    int code = run_frames(settings, logging_show());
    std::string text = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(code, 0) << text;
    recorder.finish();

    // Four frames are written: the loading picture, frame 0, and one per pass, up to
    // frame-000003.png.
    EXPECT_EQ(recorder.frames_written(), 4u) << "the loading picture and three passes";
    for (const char* name : {"frame-000000.png", "frame-000003.png", "audio.wav"})
        EXPECT_TRUE(std::filesystem::exists(options.path + "/" + name)) << name;
    // finish() leaves no temporary timeline file.
    EXPECT_FALSE(std::filesystem::exists(options.path + "/timeline.jsonl.part"));

    // Pass offsets are 0, 33 and 66 ms, because 2 * 1000 / 30 = 66.67 is cut to 66. Then
    // 4294967290 + 33 wraps to 27, and 4294967290 + 66 wraps to 60.
    const std::vector<uint32_t> expected_clock = {4294967290u, 27u, 60u};
    EXPECT_EQ(LoggingShow::clock_seen, expected_clock);
    std::ifstream in(options.path + "/timeline.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    // Frame 0 already shows spectrum[7] = 0.25, because update runs before the line is recorded.
    const char* heads[] = {"{\"frame\": 0, \"time_ms\": 4294967290, \"scroll\": 0, \"spectrum\": [0, 0, 0, 0, 0, 0, 0, 0.25, 0,",
                           "{\"frame\": 1, \"time_ms\": 27, \"scroll\": 0,",
                           "{\"frame\": 2, \"time_ms\": 60, \"scroll\": 100,"};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].rfind(heads[i], 0), 0u) << lines[i].substr(0, 100);

    // The recorder holds Escape to end the run after the last pass and then releases it.
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0) << "the scripted Escape is let go";
}

}  // namespace
