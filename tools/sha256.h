// SHA-256 of a byte range, as lower-case hex. Small and dependency-free, for
// the tool's fingerprints of loaded data; not meant for anything secret.
#pragma once

#include <cstddef>
#include <string>

std::string sha256_hex(const void* data, size_t size);
