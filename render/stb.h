// The stb single-file libraries the project uses for pictures (stb_image,
// stb_image_write, stb_image_resize), included with the warnings their code
// raises under -Wall -Wextra switched off for them alone: include this rather
// than any of those three headers.
//
// A file that compiles one of them defines stb's own switches first, as stb
// asks (STB_IMAGE_IMPLEMENTATION with STB_IMAGE_STATIC for a private copy,
// STBI_ONLY_PNG, ...); every other file gets the declarations only.
#pragma once

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
