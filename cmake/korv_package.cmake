# The Debian package, made by CPack from the install rules (scripts/package
# drives it). The installed program finds its content relative to itself, so
# the same binaries serve any prefix; the package uses /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvandelit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "korvandelit maintainers <maintainers@users.noreply.c-seed-6a2add57.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time audiovisual demo")
# CPack puts the summary on the first line and indents this text itself;
# an empty line becomes the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Korvandelit takes over the screen, shows a loading picture and then plays a
tracker module in a loop, layering two pictures whose opacity follows the
music's spectrum under a colour ramp that the clock animates. It can also
record itself, frame by frame and with its sound, without a display.

The package also holds korvtool, which makes and checks the demo's data.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# /usr/bin rather than /usr/games keeps the programs on every user's PATH,
# root's included; the games section would expect /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The libraries the binaries link come from dpkg-shlibdeps. GL itself is
# loaded at run time (libepoxy and SDL open it by name), so shlibdeps cannot
# see it: EGL for the capture mode's off-screen context, GL for a window, and
# Mesa's drivers, which give a context on a machine without a GPU.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl1, libgl1, libgl1-mesa-dri")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Only the package's own files: never the build machine's absolute paths.
set(CPACK_SET_DESTDIR OFF)
set(CPACK_OUTPUT_FILE_PREFIX ${KORV_PACKAGE_OUTPUT_DIR})
include(CPack)
