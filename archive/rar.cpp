// Placeholder until the reader lands: every request fails quietly.
#include "archive/rar.h"

#include <cstddef>

int rar_extract(unsigned char** data, uint32_t* size, const char*, const char*, const char*) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    return 0;
}
