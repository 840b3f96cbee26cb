#include "run/run.h"

#include <cstdio>
#include <cstdlib>

#include "platform/failure.h"
#include "platform/win32.h"
#include "run/capture.h"

int report_failure(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), nullptr, MB_OK);
    return 1;
}

int run_capture(const char* program, const CaptureOptions& options, const RunSettings& given,
                const ShowFactory& make_show) {
    // Before SDL starts, so that no window ever shows.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // Before SDL starts too, which then leaves both signals to us.
    CaptureSignals signals;
    const std::string& shown = options.shown_path.empty() ? options.path : options.shown_path;
    CaptureRecorder recorder(options, given.width, given.height);
    try {
        recorder.begin();
    } catch (const Failure& failure) {
        recorder.abandon();
        return report_failure(failure.text);
    }
    RunSettings settings = given;
    settings.require_display = false;
    settings.observer = &recorder;
    int code = run_frames(settings, make_show);
    if (code != 0) {
        // A run that failed, at load or later, has made nothing worth keeping.
        recorder.abandon();
        return code;
    }
    // Checked once more after the last pass: a shortened capture would look
    // complete. One that is being completed is not stopped any more.
    if (int signal = CaptureSignals::received()) {
        recorder.abandon();
        std::fprintf(stderr, "%s: capture interrupted: %s left as it was\n", program, shown.c_str());
        return 128 + signal;
    }
    try {
        recorder.finish();
    } catch (const Failure& failure) {
        return report_failure(failure.text);
    }
    std::printf("%s: wrote %llu frames to %s\n", program, static_cast<unsigned long long>(recorder.frames_written()),
                shown.c_str());
    return 0;
}

int run_show(const char* program, const RunOptions& options, const RunSettings& settings, const ShowFactory& make_show) {
    if (options.capturing()) return run_capture(program, options.capture, settings, make_show);
    return run_frames(settings, make_show);
}
