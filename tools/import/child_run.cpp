/*
 * Runs a piece of work in a forked child and takes its answer back through a pipe, so a crash, a
 * runaway loop or runaway memory use in the work cannot take the caller down. The child writes one
 * status byte, '+' or '-', then the answer text, and exits 0 only if every byte was written. The
 * parent loops until the child ends: it reaps with a non-blocking waitpid, checks the time and
 * memory limits every kWatchMs, kills the child when a limit is passed, and reads the pipe in
 * between. The result is Done or Failed from the status byte, or Died with a reason in answer.
 */
#include "tools/import/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWatchMs = 50;  // how often the child's memory is looked at

// It writes again after partial writes and EINTR; a write of 0 or an error gives false.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

[[noreturn]] void be_the_child(pid_t parent, int out, const std::function<bool(std::string&)>& work) {
    // A child left behind by a caller that was killed would go on eating
    // whatever the work eats; it goes with the caller.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect would send no signal, so a changed parent pid
    // ends the child at once.
    if (getppid() != parent) _exit(1);
    const struct rlimit no_core = {0, 0};
    // A crashing child leaves no core file behind.
    setrlimit(RLIMIT_CORE, &no_core);
    std::string answer;
    const char status = work(answer) ? '+' : '-';
    bool sent = write_all(out, &status, 1) && write_all(out, answer.data(), answer.size());
    // _exit skips the caller's atexit handlers and stdio buffers, which belong to the parent.
    _exit(sent ? 0 : 1);
}

// The child's resident memory in bytes; 0 once it cannot be read (the child
// has ended).
unsigned long long resident_bytes(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
    std::FILE* statm = std::fopen(path, "r");
    if (!statm) return 0;
    unsigned long long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
    std::fclose(statm);
    // The second field of statm is resident pages, turned into bytes here.
    return read ? resident * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) : 0;
}

std::string why_it_died(int status) {
    if (WIFSIGNALED(status)) return "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    // -1 stands for a child that neither exited nor was killed by a signal.
    return "stopped without an answer (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
           ")";
}

}  // namespace

ChildOutcome run_in_child(const ChildLimits& limits, const std::function<bool(std::string& out)>& work,
                          std::string& answer) {
    answer.clear();
    int fds[2];
    // With close-on-exec, programs run later do not inherit the pipe.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        answer = std::string("could not be started: ") + std::strerror(errno);
        return ChildOutcome::Died;
    }
    std::fflush(nullptr);  // what the caller buffered is written once, by the caller
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        answer = std::string("could not be started: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return ChildOutcome::Died;
    }
    if (child == 0) {
        close(fds[0]);
        be_the_child(parent, fds[1], work);
    }
    // The parent must close its write end, or read would never see end of file after the child
    // ends.
    close(fds[1]);

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits.seconds);
    // Megabytes to bytes: 512 becomes 512 << 20 = 536870912.
    const unsigned long long memory_limit = static_cast<unsigned long long>(limits.megabytes) << 20;
    std::string received, killed_because;
    bool pipe_open = true;
    int status = 0;
    char buffer[65536];
    // Set to now so the first pass checks the limits at once.
    Clock::time_point next_watch = Clock::now();
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        const Clock::time_point now = Clock::now();
        if (now >= next_watch) {
            next_watch = now + std::chrono::milliseconds(kWatchMs);
            // Once past the deadline, the time reason wins over memory.
            if (now >= deadline)
                killed_because = "took longer than " + std::to_string(limits.seconds) + " s";
            else if (resident_bytes(child) > memory_limit)
                killed_because = "needed more than " + std::to_string(limits.megabytes) + " MB";
            if (!killed_because.empty()) {
                kill(child, SIGKILL);
                // A blocking wait reaps the killed child, and is retried when a signal interrupts
                // it.
                while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
        }
        if (!pipe_open) {
            // With the pipe closed, the loop only polls for the exit, every 10 ms.
            usleep(kWatchMs * 1000 / 5);
            continue;
        }
        pollfd wait_for{fds[0], POLLIN, 0};
        // Nothing to read within kWatchMs: go back and check the child and the limits.
        if (poll(&wait_for, 1, kWatchMs) <= 0) continue;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        // End of file, or an error other than EINTR, stops any further reads.
        if (n > 0)
            received.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            pipe_open = false;
    }
    // What the child wrote before it ended is still in the pipe.
    while (pipe_open && killed_because.empty()) {
        // A killed child's partial output is left unread.
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            pipe_open = false;
    }
    close(fds[0]);

    if (!killed_because.empty()) {
        answer = killed_because;
        return ChildOutcome::Died;
    }
    // A child that exited nonzero after writing part of its answer also counts as died.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.empty()) {
        answer = why_it_died(status);
        return ChildOutcome::Died;
    }
    // The status byte is stripped; any first byte other than '+' gives Failed.
    answer = received.substr(1);
    return received[0] == '+' ? ChildOutcome::Done : ChildOutcome::Failed;
}
