// SHA-256 of a byte buffer as lower-case hex, for comparing decoded files with
// the digests recorded beside shared fixtures.
#pragma once

#include <cstddef>
#include <string>

std::string sha256_hex(const void* data, size_t size);
