// The one failure type of the engine: a text shown to the user exactly as raised.
//
// Loaders, the window and the device raise it; the resource caches catch it only
// to put "Failed to load NAME\n" in front and raise it again; the program entry
// is the only place that catches it for good (message box, exit code 1).
// Nothing else is thrown on purpose: memory exhaustion and the like end the
// process abnormally.
#pragma once

#include <string>
#include <utility>

struct Failure {
    std::string text;
    explicit Failure(std::string t) : text(std::move(t)) {}
};
