// The project's own default content, made from nothing by code: the three
// pictures the show displays and the module it plays. Everything here is
// deterministic, so a build makes the same bytes every time (given the same
// font file, see below).
//
// How to call: content_write(dir, error) writes DIR/load.png, DIR/over.png,
// DIR/report.png, DIR/data/quality.xm, the desktop icon DIR/icon.png and the
// sample scene's files in DIR/data/
// (what `korvtool content DIR` does);
// the functions below give each piece on its own, for tests and tools.
//
// Sizes follow the image layer's texture-coordinate rule: a picture 512 texels
// high is shown whole, one 1024 high shows 256 rows per screen. load.png and
// over.png are 512x512; report.png is 512x1024, four screens one under the
// other. On the 800x600 screen a texel is drawn wider than high (1.5625 by
// 1.17 pixels at 512 rows, 1.5625 by 2.34 at 256), so shapes and letters are
// drawn pre-squashed to look right there.
//
// Text is set in DejaVu Sans from /usr/share/fonts/truetype/dejavu when it is
// installed (package fonts-dejavu-core), and in a small built-in bitmap font
// otherwise.
//
// What it never does: read any picture or sound from elsewhere, or leave a
// half-written file under a final name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/content/xm.h"

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // RGBA, row by row from the top
};

// Where the DejaVu fonts are looked for; a directory without them gives the
// built-in font.
extern const char* const kContentFontDir;

RgbaImage content_load_picture(const std::string& font_dir = kContentFontDir);
RgbaImage content_overlay_picture();
RgbaImage content_report_picture(const std::string& font_dir = kContentFontDir);
// The desktop icon, kContentIconSize square with square texels (installed in
// the icon theme, not shown by the demo).
constexpr int kContentIconSize = 256;
RgbaImage content_icon_picture(const std::string& font_dir = kContentFontDir);

XmSong content_song();
std::vector<uint8_t> content_module();

std::vector<uint8_t> content_png(const RgbaImage& image);

struct ContentFile {
    std::string name;  // under data/
    std::vector<uint8_t> bytes;
};
// The sample scene for the viewer (sample.scene.xml and the meshes,
// materials and texture it names); not part of the show's archive.
std::vector<ContentFile> content_sample_scene();

// Writes the five files, and the sample scene into DIR/data/, under `dir` (made
// if missing). False with a message
// in `error` naming the file when anything cannot be written.
bool content_write(const std::string& dir, std::string& error);
