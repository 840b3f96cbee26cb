// Running work that may crash, hang or eat memory (a library reading a file a
// stranger made) in a child process of its own, so that whatever it does
// becomes a failure text for the caller instead of the end of the program.
//
//   ChildLimits limits{60, 4096};
//   std::string answer;
//   switch (run_in_child(limits, [&](std::string& out) { ...; return true; }, answer)) { ... }
//
// The child is a fork of the caller: `work` sees everything the caller had.
// It returns true with its answer in `out`, or false with a failure text
// there; either goes back to the caller through a pipe, as bytes. The caller
// watches the child while it waits: past `seconds` of wall-clock time, or
// once the child's resident memory passes `megabytes`, it kills the child.
// Resident memory is watched rather than address space, so that the limit
// means the same under AddressSanitizer, whose shadow memory reserves
// terabytes of addresses; it is read about twenty times a second, so a child
// can pass the limit by what it touches in that time before it is stopped.
//
// What it never does: let the child outlive the caller (the child is killed
// when the caller dies), leave a core file, or run `work` in the caller.
// The child ends with _exit: no atexit handlers or stdio buffers of the
// caller's run twice.
#pragma once

#include <functional>
#include <string>

struct ChildLimits {
    unsigned seconds = 60;      // wall clock, from the fork
    unsigned megabytes = 4096;  // resident memory of the child
};

enum class ChildOutcome {
    Done,    // `answer` holds what work gave back
    Failed,  // work returned false: `answer` holds its failure text
    Died,    // the child gave no answer: `answer` says why, as
             // "crashed (signal 11)", "took longer than 60 s",
             // "needed more than 4096 MB", "stopped without an answer
             // (exit status 1)" or "could not be started: REASON"
};

ChildOutcome run_in_child(const ChildLimits& limits, const std::function<bool(std::string& out)>& work,
                          std::string& answer);
