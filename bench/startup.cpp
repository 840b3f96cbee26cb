// Start-up benchmark: how long the demo takes from exec to its first frame
// and to its music, and how much memory it holds at its peak, each against a
// bare SDL2 + GL 3.3 program (bench/startup/bare_gl.cpp) run alternately in
// the same go, so a busy machine slows both alike.
//
//   bench_startup [--rounds N] [--live] [--settle MS] [--textured-peer]
//
// --textured-peer adds a third program: the bare one drawing one textured
// triangle before its first frame, which shows what compiling a first
// pipeline costs on the software rasteriser.
//
// Default: the offscreen driver, the demo recording (--capture, so its first
// frame includes writing frame 0 as a PNG). --live: both on the display in
// $DISPLAY, full screen, as a user starts them (run it under xvfb-run;
// bench/startup.sh runs both ways). Sound goes to SDL's dummy driver.
//
// Times come from the processes' own start-up marks (platform/startup_trace.h)
// against this program's CLOCK_MONOTONIC reading just before it spawns them.
// Each process is asked to quit (SIGTERM) --settle ms after its last mark;
// its peak RSS is the kernel's high-water mark at exit. The marks also carry
// the high-water mark reached by then, so "RSS: frame" tells how much of the
// peak is there by the first frame and how much comes with the rest of the
// loading.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kBinDir = KORV_BIN_DIR;

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct Sample {
    double first_frame_ms = -1, music_ms = -1, peak_rss_mib = -1;
    double first_frame_cpu_ms = -1, music_cpu_ms = -1;
    double first_frame_rss_mib = -1;  // the high-water mark by the first frame
};

struct Mark {
    long long wall_ns = 0, cpu_ns = 0;
    long peak_rss_kib = -1;
};

// A line still being written is left for the next poll: it has no end yet.
std::map<std::string, Mark> read_marks(const std::string& path) {
    std::map<std::string, Mark> marks;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break;
        std::istringstream fields(line);
        std::string name;
        Mark mark;
        if (!(fields >> name >> mark.wall_ns >> mark.cpu_ns)) continue;
        if (!(fields >> mark.peak_rss_kib)) mark.peak_rss_kib = -1;
        marks[name] = mark;
    }
    return marks;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs argv until every mark in `wanted` is in the trace, then `settle_ms`
// more, then asks it to quit. Exits the benchmark on any failure.
Sample run_once(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                const std::vector<std::string>& wanted, const std::string& scratch, int settle_ms) {
    const std::string trace = scratch + "/trace.txt", log = scratch + "/log.txt";
    std::remove(trace.c_str());
    std::vector<std::string> env_strings = extra_env;
    env_strings.push_back("KORV_STARTUP_TRACE=" + trace);
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const std::string& mine : env_strings) overridden |= mine.compare(0, key.size() + 1, key + "=") == 0;
        if (!overridden) env_strings.push_back(entry);
    }
    std::vector<char*> envp, args;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (std::string& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const long long start = now_ns();
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        std::fprintf(stderr, "bench_startup: cannot start %s\n", args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);

    Sample sample;
    std::map<std::string, Mark> marks;
    for (;;) {
        marks = read_marks(trace);
        bool all = std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return marks.count(w) > 0; });
        if (all) break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid || now_ns() - start > 60000000000LL) {
            kill(pid, SIGKILL);
            std::fprintf(stderr, "bench_startup: %s ended or hung before its marks:\n%s\n", args[0],
                         slurp(log).c_str());
            std::exit(1);
        }
        usleep(500);
    }
    usleep(static_cast<useconds_t>(settle_ms) * 1000);
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    auto ms = [&](const char* name) { return marks.count(name) ? double(marks[name].wall_ns - start) / 1e6 : -1.0; };
    auto cpu_ms = [&](const char* name) { return marks.count(name) ? double(marks[name].cpu_ns) / 1e6 : -1.0; };
    sample.first_frame_ms = ms("first_frame");
    sample.music_ms = ms("music");
    sample.first_frame_cpu_ms = cpu_ms("first_frame");
    sample.music_cpu_ms = cpu_ms("music");
    if (marks.count("first_frame") && marks["first_frame"].peak_rss_kib >= 0)
        sample.first_frame_rss_mib = double(marks["first_frame"].peak_rss_kib) / 1024.0;
    sample.peak_rss_mib = double(usage.ru_maxrss) / 1024.0;
    return sample;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Bytes of the show's pictures as the device holds them: 32-bit texels, full
// mip chains, read from korvtool's view of the same content.
double decoded_texture_mib(const std::string& run_dir) {
    double bytes = 0;
    for (const char* name : {"load.png", "over.png", "report.png"}) {
        std::string command = "'" + kBinDir + "/korvtool' inspect texture " + name + " -C '" + run_dir + "'";
        FILE* p = popen(command.c_str(), "r");
        int w = 0, h = 0, levels = 0;
        if (!p || std::fscanf(p, "{\"width\": %d, \"height\": %d, \"levels\": %d", &w, &h, &levels) != 3) {
            std::fprintf(stderr, "bench_startup: cannot inspect %s\n", name);
            std::exit(1);
        }
        pclose(p);
        for (int l = 0; l < levels; ++l, w = std::max(1, w / 2), h = std::max(1, h / 2)) bytes += 4.0 * w * h;
    }
    return bytes / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5, settle_ms = 500;
    bool live = false, textured_peer = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--settle" && i + 1 < argc) {
            settle_ms = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--live") {
            live = true;
        } else if (a == "--textured-peer") {
            textured_peer = true;
        } else {
            std::fprintf(stderr, "usage: bench_startup [--rounds N] [--live] [--settle MS] [--textured-peer]\n");
            return a == "--help" ? 0 : 2;
        }
    }
    if (live && !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_startup: --live needs a display (xvfb-run bench_startup --live)\n");
        return 2;
    }

    char pattern[] = "/tmp/korv-startup-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string scratch = pattern, run_dir = kBinDir + "/../run";
    std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"};
    if (!live) env.push_back("SDL_VIDEODRIVER=offscreen");
    const std::vector<std::string> bare = {kBinDir + "/bench_bare_gl"};
    const std::vector<std::string> textured = {kBinDir + "/bench_bare_gl", "--textured"};
    std::vector<double> textured_first, textured_rss, textured_cpu, textured_frame_rss;
    std::vector<std::string> demo = {kBinDir + "/korvandelit", "-C", run_dir};
    if (!live) demo.insert(demo.end(), {"--capture", scratch + "/capture", "--frames", "1000000"});

    std::vector<double> bare_first, bare_rss, demo_first, demo_music, demo_rss, bare_cpu, demo_cpu, demo_music_cpu;
    std::vector<double> bare_frame_rss, demo_frame_rss;
    for (int r = 0; r < rounds; ++r) {
        // Alternate who goes first, so neither always meets a warm cache.
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == (r % 2 == 0)) {
                Sample s = run_once(bare, env, {"first_frame"}, scratch, settle_ms);
                bare_first.push_back(s.first_frame_ms);
                bare_cpu.push_back(s.first_frame_cpu_ms);
                bare_rss.push_back(s.peak_rss_mib);
                bare_frame_rss.push_back(s.first_frame_rss_mib);
            } else {
                Sample s = run_once(demo, env, {"first_frame", "music"}, scratch, settle_ms);
                demo_first.push_back(s.first_frame_ms);
                demo_music.push_back(s.music_ms);
                demo_cpu.push_back(s.first_frame_cpu_ms);
                demo_music_cpu.push_back(s.music_cpu_ms);
                demo_rss.push_back(s.peak_rss_mib);
                demo_frame_rss.push_back(s.first_frame_rss_mib);
            }
        }
        if (textured_peer) {
            Sample s = run_once(textured, env, {"first_frame"}, scratch, settle_ms);
            textured_first.push_back(s.first_frame_ms);
            textured_cpu.push_back(s.first_frame_cpu_ms);
            textured_rss.push_back(s.peak_rss_mib);
            textured_frame_rss.push_back(s.first_frame_rss_mib);
        }
        std::fprintf(stderr, "round %d: bare %.0f ms %.1f MiB; demo %.0f / %.0f ms %.1f MiB\n", r + 1,
                     bare_first.back(), bare_rss.back(), demo_first.back(), demo_music.back(), demo_rss.back());
    }
    std::string remove = "rm -rf '" + scratch + "'";
    if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "bench_startup: could not remove %s\n", scratch.c_str());

    const double bf = median(bare_first), br = median(bare_rss), df = median(demo_first), dm = median(demo_music),
                 dr = median(demo_rss), textures = decoded_texture_mib(run_dir);
    const double rss_budget = 2 * textures + 16;
    std::printf("start-up, %s, %d rounds, medians\n", live ? "live on $DISPLAY" : "offscreen (demo capturing)", rounds);
    const double bc = median(bare_cpu), dc = median(demo_cpu), dmc = median(demo_music_cpu);
    std::printf("  %-22s %12s %12s %12s %12s %12s %12s\n", "", "first frame", "music", "peak RSS", "CPU: frame",
                "music", "RSS: frame");
    std::printf("  %-22s %9.1f ms %12s %8.1f MiB %9.1f ms %12s %8.1f MiB\n", "bare SDL2 + GL 3.3", bf, "-", br, bc, "-",
                median(bare_frame_rss));
    if (textured_peer)
        std::printf("  %-22s %9.1f ms %12s %8.1f MiB %9.1f ms %12s %8.1f MiB\n", "bare + textured draw",
                    median(textured_first), "-", median(textured_rss), median(textured_cpu), "-",
                    median(textured_frame_rss));
    std::printf("  %-22s %9.1f ms %9.1f ms %8.1f MiB %9.1f ms %9.1f ms %8.1f MiB\n", "korvandelit", df, dm, dr, dc, dmc,
                median(demo_frame_rss));
    std::printf("  first frame:  %.2fx the bare program's (goal <= 1.25x); processor time %.2fx\n", df / bf, dc / bc);
    std::printf("  music:        %.1f ms after the first frame (goal <= 150 ms); processor time %.1f ms\n", dm - df,
                dmc - dc);
    std::printf("  peak RSS:     %.1f MiB over the bare program's (goal <= 2 x %.2f MiB of textures + 16 = %.1f MiB)\n",
                dr - br, textures, rss_budget);
    return 0;
}
