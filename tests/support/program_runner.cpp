/*
 * Runs the built program through the shell and gathers its exit code and output, and writes a
 * small test show of pictures and a music module into a work directory. run_korvandelit sends the
 * program's output to stdout.txt and stderr.txt in the current directory, so each run overwrites
 * those files.
 */
#include "tests/support/program_runner.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/platform/music_tone_module.h"
#include "tests/support/picture_bytes.h"
#include "tests/support/scoped_work_dir.h"

const std::string kProgramPath = std::string(KORV_BIN_DIR) + "/korvandelit";

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string slurp_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProgramOutcome run_korvandelit(const std::string& args, const std::string& env, const std::string& shell) {
    ProgramOutcome outcome;
    // The GL driver is unloaded at exit, and a leak checker then reports the
    // driver's own allocations; the runs in this process check for leaks of
    // ours with the driver kept loaded.
    std::string command = shell + " ASAN_OPTIONS=detect_leaks=0 " + env + " '" + kProgramPath + "' " + args +
                          " >stdout.txt 2>stderr.txt";
    int status = std::system(command.c_str());
    // A run ended by a signal rather than by exiting gives -1.
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = slurp_file("stdout.txt");
    outcome.err = slurp_file("stderr.txt");
    return outcome;
}

void write_test_show(const ScopedWorkDir& work, bool with_over) {
    TestPicture load(64, 48, 0x204080FFu);
    TestPicture over(32, 32, 0xFFFFFFFFu);
    TestPicture report(80, 120, 0xC08040FFu);
    // Draws a diagonal green line: row y gets pixel y % 80, so rows 80 to 119 wrap back to the
    // left edge.
    for (int y = 0; y < report.height; ++y) report.set(y % report.width, y, 0x00FF00FFu);
    work.write("show/data/load.png", encode_png(load));
    // over.png is written only when with_over is set, and it is stored as RGB without alpha.
    if (with_over) work.write("show/data/over.png", encode_png(over, 3));
    work.write("show/data/report.png", encode_png(report));
    std::vector<uint8_t> module = music_test::tone_module();
    work.write("show/data/quality.xm", std::string(module.begin(), module.end()));
}
