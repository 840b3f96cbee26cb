// The show in a web browser: the program's own show on the run layer, the
// same frame loop as natively, with the page (web/show/index.html) around it.
//
// The page writes the content into /content before the program starts
// ("gorvex.yo" and data/, as the native program finds them in its working
// directory) and passes its address's options as arguments:
//
//   (none)                     live: the loading picture, then the show waits
//                              for the page's start gesture, then the music
//                              (Web Audio through SDL) and the clock start
//   --clock-ms T --frames N    reproducible: the capture's clock (pass P at
//                              T + P*1000/60 ms, the music rendered in step,
//                              no sound device); the picture after N passes
//                              stays, and the page is told (N = 0: the
//                              loading picture)
//
// What the program tells the page, each through a function the page may set
// on Module (run/show_hooks.h names the points):
//   Module.showWaiting()           the loading picture is up; waits until
//                                  Module.showStarted becomes true
//   Module.showFrame(P, S, peak)   after pass P's update: the scroll S and the
//                                  spectrum's largest magnitude
//   Module.showHeld(N)             reproducible: N passes drawn, picture final
//   Module.showEnded(code)         the run is over: 0 after Escape, 1 after a
//                                  failure (its text went to Module.showMessage)
// The frame loop stays one loop: each Present hands control back to the
// browser until its next turn (the program is linked with Asyncify).
#include <emscripten.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/show.h"
#include "platform/failure.h"
#include "platform/win32.h"
#include "resources/memfile.h"
#include "run/capture_clock.h"
#include "run/frame_loop.h"

namespace {

constexpr const char* kContentDir = "/content";
constexpr double kReproducibleFps = 60.0;

struct WebOptions {
    bool reproducible = false;
    uint32_t clock_ms = 0;
    uint64_t frames = 0;
};

bool read_number(const char* text, uint64_t limit, uint64_t* value) {
    if (!text || !*text || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno || *end || parsed > limit) return false;
    *value = parsed;
    return true;
}

// Raises Failure naming the argument that is wrong.
WebOptions read_options(int argc, char** argv) {
    WebOptions options;
    bool have_clock = false, have_frames = false;
    // Every option has a value.
    for (int i = 1; i < argc; i += 2) {
        std::string name = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        uint64_t number = 0;
        if (name == "--clock-ms") {
            if (!read_number(value, UINT32_MAX, &number))
                throw Failure("clock-ms wants a number of milliseconds from 0 to 4294967295, not '" +
                              std::string(value ? value : "") + "'");
            options.clock_ms = uint32_t(number);
            have_clock = true;
        } else if (name == "--frames") {
            if (!read_number(value, 100000000, &number))
                throw Failure("frames wants a number of passes from 0 to 100000000, not '" +
                              std::string(value ? value : "") + "'");
            options.frames = number;
            have_frames = true;
        } else {
            throw Failure("unknown option '" + name + "'");
        }
    }
    if (have_clock != have_frames) throw Failure("clock-ms and frames go together");
    options.reproducible = have_clock;
    return options;
}

// Where the run meets the page.
class PageObserver : public RunObserver {
public:
    explicit PageObserver(const WebOptions& options) : options_(options), clock_(options.clock_ms, kReproducibleFps) {}

    void device_ready(Device&, HWND) override {
        if (options_.reproducible) clock_.begin();
    }

    void before_play() override {
        if (options_.reproducible) {
            if (options_.frames == 0) held();
            return;
        }
        EM_ASM({ if (Module.showWaiting) Module.showWaiting(); });
        while (!EM_ASM_INT({ return Module.showStarted ? 1 : 0; })) emscripten_sleep(20);
        // The key that started the show is not one of the show's.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    void before_pass(uint64_t pass) override {
        if (options_.reproducible) clock_.at_pass(pass, nullptr);
    }

    void after_update(uint64_t pass, const ShowHooks& hooks) override {
        const Show& show = static_cast<const Show&>(hooks);
        float peak = *std::max_element(show.spectrum, show.spectrum + 256);
        EM_ASM({ if (Module.showFrame) Module.showFrame($0, $1, $2); }, double(pass), show.scroll, peak);
    }

    void held() {
        EM_ASM({ if (Module.showHeld) Module.showHeld($0); }, double(options_.frames));
    }

    // The clocks run free again and the music may play on a device.
    void end() { clock_.end(); }

private:
    WebOptions options_;
    CaptureClock clock_;
};

// Live, a pass waits for the browser's next picture after its Present, as a
// native Present waits for the screen's: the show runs at the display's rate
// instead of as often as the browser lets it, and not at all in a hidden tab.
EM_ASYNC_JS(void, wait_for_next_picture, (), { await new Promise((resolve) => requestAnimationFrame(resolve)); });

void say_archive_entry_fails_check(const char* archive, const char* name) {
    std::fprintf(stderr, "korvandelit: %s: %s fails its check (damaged archive)\n", archive, name);
}

void ended(int code) { EM_ASM({ if (Module.showEnded) Module.showEnded($0); }, code); }

int run(int argc, char** argv) {
    WebOptions options;
    try {
        options = read_options(argc, argv);
    } catch (const Failure& failure) {
        MessageBoxA(nullptr, failure.text.c_str(), nullptr, MB_OK);
        return 1;
    }
    if (chdir(kContentDir) != 0)
        return MessageBoxA(nullptr, (std::string("no content: ") + kContentDir + ": " + std::strerror(errno)).c_str(),
                           nullptr, MB_OK);
    memfile_set_archive_notice(say_archive_entry_fails_check);

    PageObserver observer(options);
    RunSettings settings;
    settings.title = kShowTitle;
    settings.width = kShowWidth;
    settings.height = kShowHeight;
    settings.full_screen = false;  // the page scales the canvas; full screen is the page's to ask for
    settings.require_display = false;
    settings.observer = &observer;
    try {
        FrameLoop loop(settings, [] { return std::make_unique<Show>(); });
        loop.start();
        bool more = !(options.reproducible && options.frames == 0);
        while (more) {
            more = loop.pass();
            if (!options.reproducible) {
                if (more) wait_for_next_picture();
            } else if (loop.passes_run() >= options.frames) {
                observer.held();
                more = false;
            }
        }
        loop.finish();
    } catch (const Failure& failure) {
        // As natively: the text once everything the run made is gone.
        observer.end();
        MessageBoxA(nullptr, failure.text.c_str(), nullptr, MB_OK);
        return 1;
    }
    observer.end();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int code = run(argc, argv);
    ended(code);
    return code;
}
