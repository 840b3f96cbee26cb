// Shared by the loader fuzz targets: one temporary working directory with a
// data/ folder for the whole run, a recording device, and a way to put the
// fuzz input in place as a data file.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "render/device.h"

inline void fuzz_enter_data_dir() {
    static bool entered = false;
    if (entered) return;
    entered = true;
    char pattern[] = "/tmp/korv-fuzz-XXXXXX";
    if (!mkdtemp(pattern) || chdir(pattern) != 0 || mkdir("data", 0700) != 0) abort();
    g_device = create_recording_device();
}

inline void fuzz_write_file(const char* name, const void* data, size_t size) {
    std::string path = std::string("data/") + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

inline void fuzz_write_file(const char* name, const std::string& text) {
    fuzz_write_file(name, text.data(), text.size());
}
