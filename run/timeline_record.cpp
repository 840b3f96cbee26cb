/*
 * Builds the show's part of a timeline line as text: each add appends a separator and the quoted
 * name, then an integer, a float or a bracketed float list. A non-finite float is written as null.
 */
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "run/show_hooks.h"

namespace {

void put_number(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    char text[32];
    // Widened to double for the variadic call; 0.1f prints as 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    out += text;
}

}  // namespace

void TimelineRecord::name(const char* name) {
    fields_ += ", \"";
    fields_ += name;
    fields_ += "\": ";
}

void TimelineRecord::add(const char* field, int64_t value) {
    name(field);
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    fields_ += text;
}

void TimelineRecord::add(const char* field, float value) {
    name(field);
    put_number(fields_, value);
}

void TimelineRecord::add(const char* field, const float* values, size_t count) {
    name(field);
    fields_ += '[';
    for (size_t i = 0; i < count; ++i) {
        if (i) fields_ += ", ";
        put_number(fields_, values[i]);
    }
    fields_ += ']';
}
