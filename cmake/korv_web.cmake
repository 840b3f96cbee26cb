# The web build's options and dependencies. The dependencies go by the names
# the native build finds them by: SDL2, libopenmpt, TinyXML, stb and kissfft
# as web/libraries built them with emcc into KORV_WEB_PREFIX, and WebGL 2 for
# the GL the device draws with.
set(KORV_WEB_PREFIX "${CMAKE_SOURCE_DIR}/build-web/prefix" CACHE PATH
    "Where web/libraries installed the libraries built with emcc")
if(NOT EXISTS ${KORV_WEB_PREFIX}/lib/pkgconfig/libopenmpt.pc)
  message(FATAL_ERROR "no libraries in ${KORV_WEB_PREFIX}: scripts/web builds them first")
endif()
# Emscripten's toolchain looks for packages only under its own sysroot and
# the roots added here; pkg-config reads only our prefix, never the host's.
list(APPEND CMAKE_FIND_ROOT_PATH ${KORV_WEB_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} ${KORV_WEB_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

find_package(PkgConfig REQUIRED)
# emscripten ships a package file of its own for SDL2 that fetches sources
# from the network: only ours will do.
find_package(SDL2 REQUIRED CONFIG PATHS ${KORV_WEB_PREFIX}/lib/cmake/SDL2 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_package(Threads REQUIRED)
pkg_check_modules(OPENMPT REQUIRED IMPORTED_TARGET libopenmpt)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
find_package(kissfft CONFIG REQUIRED COMPONENTS STATIC float
             PATHS ${KORV_WEB_PREFIX}/lib/cmake/kissfft NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

# What emscripten adds for its own SDL2 port, and our SDL2's sound needs too:
# its Web Audio code calls these helpers (a JavaScript library, since CMake
# cannot pass a '$' to emcc intact).
add_link_options(--js-library ${CMAKE_SOURCE_DIR}/web/sdl_audio_helpers.js
                 -sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=[korv_sdl_audio_helpers])

add_library(korv_gl INTERFACE)
target_link_options(korv_gl INTERFACE -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2)

# The engine's failures are exceptions, and so are libopenmpt's errors, which
# web/libraries builds it to catch too. Debian's emscripten holds its runtime
# libraries prebuilt and builds no others, and has them for exceptions through
# JavaScript only (-fexceptions), not for WebAssembly's own.
add_compile_options(-fexceptions)
add_link_options(-fexceptions -sALLOW_MEMORY_GROWTH=1)
