// Typesetting for the generated pictures: DejaVu Sans through stb_truetype,
// or stb's tiny built-in font where DejaVu is not installed.

#include "tools/content/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include <stb/stb_easy_font.h>

namespace {


// Owns the font file's bytes, which the stb font info reads in place, so bytes must live as long
// as info. ready stays false when the file is missing, unreadable, empty, or not a font stb
// accepts.
struct Face {
    std::vector<unsigned char> bytes;
    stbtt_fontinfo info{};
    bool ready = false;

    explicit Face(const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return;
        unsigned char block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
        bool read_ok = !std::ferror(f);
        std::fclose(f);
        // Only the first font in the file (index 0) is used.
        ready = read_ok && !bytes.empty() && stbtt_InitFont(&info, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), 0)) != 0;
    }
};

// UTF-8 to code points; a broken sequence reads as '?'.
std::vector<int> code_points(const std::string& text) {
    std::vector<int> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        // The lead byte sets how many continuation bytes follow: 0xxxxxxx none, 110xxxxx one,
        // 1110xxxx two, 11110xxx three; a stray continuation byte or anything else gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A sequence cut short by the end of the text also reads as '?'.
        if (extra < 0 || i + size_t(extra) >= text.size()) {
            out.push_back('?');
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits; "é" is C3 A9: 0xC3 & 0x1F = 3, then (3 <<
        // 6) | 0x29 = 0xE9.
        int cp = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = (unsigned char)text[i + size_t(k)];
            if ((cc >> 6) != 2) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(ok ? cp : '?');
        // After a bad continuation only the lead byte is consumed, so the next byte is read again
        // as a start of its own.
        i += ok ? size_t(extra) + 1 : 1;
    }
    return out;
}

// The built-in font is drawn as little rectangles, about 12 units per line.
constexpr float kEasyFontLine = 12.0f;

}  // namespace

struct Typesetter::Faces {
    Face regular, bold;

    explicit Faces(const std::string& dir) : regular(dir + "/DejaVuSans.ttf"), bold(dir + "/DejaVuSans-Bold.ttf") {}

    // Bold falls back to regular. With no regular face this returns null and callers use the
    // built-in font, even if bold loaded.
    const Face* pick(Weight w) const {
        if (w == Weight::bold && bold.ready) return &bold;
        return regular.ready ? &regular : nullptr;
    }
};

const char* const kContentFontDir = "/usr/share/fonts/truetype/dejavu";

Typesetter::Typesetter(const std::string& font_dir) : faces_(new Faces(font_dir)) {}
Typesetter::~Typesetter() = default;

bool Typesetter::has_truetype() const { return faces_->regular.ready; }

float Typesetter::width(const std::string& text, float size, Weight weight) const {
    const Face* face = faces_->pick(weight);
    // The built-in font's width, in its own units, is scaled by size/12.
    if (!face) return float(stb_easy_font_width(const_cast<char*>(text.c_str()))) * size / kEasyFontLine;
    float scale = stbtt_ScaleForPixelHeight(&face->info, size);
    std::vector<int> cps = code_points(text);
    float x = 0;
    for (size_t i = 0; i < cps.size(); ++i) {
        int advance, bearing;
        stbtt_GetCodepointHMetrics(&face->info, cps[i], &advance, &bearing);
        x += float(advance) * scale;
        // Each glyph adds its advance, plus the kerning with the next glyph; none is added after
        // the last.
        if (i + 1 < cps.size()) x += float(stbtt_GetCodepointKernAdvance(&face->info, cps[i], cps[i + 1])) * scale;
    }
    return x;
}

float Typesetter::draw(Mask& m, float aspect, float x, float baseline, const std::string& text, float size,
                       Weight weight) const {
    const Face* face = faces_->pick(weight);
    if (!face) {
        // stb_easy_font hands out quads, four vertices of 16 bytes each.
        std::vector<char> buffer(text.size() * 300 + 64);
        int quads = stb_easy_font_print(0, 0, const_cast<char*>(text.c_str()), nullptr, buffer.data(), int(buffer.size()));
        // Horizontal scale comes from size alone, and the vertical one is multiplied by the canvas
        // aspect.
        float sx = size / kEasyFontLine, sy = sx * aspect;
        // The built-in glyphs start 8 units above the baseline.
        float top = baseline - 8.0f * sy;
        for (int q = 0; q < quads; ++q) {
            const float* v = reinterpret_cast<const float*>(buffer.data() + q * 64);
            // v[0], v[1] is a quad's first vertex and v[8], v[9] its third, 32 bytes on: the
            // opposite corner.
            float x0 = x + v[0] * sx, y0 = top + v[1] * sy, x1 = x + v[8] * sx, y1 = top + v[9] * sy;
            for (int py = std::max(0, int(std::floor(y0))); py < std::min(m.height, int(std::ceil(y1))); ++py)
                for (int px = std::max(0, int(std::floor(x0))); px < std::min(m.width, int(std::ceil(x1))); ++px) {
                    // Each pixel gets the area the quad covers in it. A quad from x 2.5 to 3.5
                    // gives pixels 2 and 3 half coverage each; sums are capped at 1.
                    float cx = std::clamp(std::min(x1, float(px + 1)) - std::max(x0, float(px)), 0.0f, 1.0f);
                    float cy = std::clamp(std::min(y1, float(py + 1)) - std::max(y0, float(py)), 0.0f, 1.0f);
                    m.at(px, py) = std::min(1.0f, m.at(px, py) + cx * cy);
                }
        }
        // The end comes from width() so both paths agree with what width() measures.
        return x + width(text, size, weight);
    }

    float sx = stbtt_ScaleForPixelHeight(&face->info, size), sy = sx * aspect;
    std::vector<int> cps = code_points(text);
    std::vector<unsigned char> glyph;
    for (size_t i = 0; i < cps.size(); ++i) {
        // The glyph sits at the whole pixel fx, and the fraction is drawn as a subpixel shift, so
        // pen positions are never rounded.
        float fx = std::floor(x), shift = x - fx;
        int x0, y0, x1, y1;
        stbtt_GetCodepointBitmapBoxSubpixel(&face->info, cps[i], sx, sy, shift, 0.0f, &x0, &y0, &x1, &y1);
        int w = x1 - x0, h = y1 - y0;
        if (w > 0 && h > 0) {
            glyph.assign(size_t(w) * size_t(h), 0);
            stbtt_MakeCodepointBitmapSubpixel(&face->info, glyph.data(), w, h, w, sx, sy, shift, 0.0f, cps[i]);
            // Box offsets are relative to the pen: y0 is negative for ink above the baseline.
            int ox = int(fx) + x0, oy = int(std::lround(baseline)) + y0;
            for (int gy = 0; gy < h; ++gy)
                for (int gx = 0; gx < w; ++gx) {
                    int px = ox + gx, py = oy + gy;
                    if (px < 0 || py < 0 || px >= m.width || py >= m.height) continue;
                    m.at(px, py) = std::min(1.0f, m.at(px, py) + glyph[size_t(gy) * size_t(w) + size_t(gx)] / 255.0f);
                }
        }
        int advance, bearing;
        stbtt_GetCodepointHMetrics(&face->info, cps[i], &advance, &bearing);
        // Advances use the horizontal scale only; aspect changes height, not spacing.
        x += float(advance) * sx;
        if (i + 1 < cps.size()) x += float(stbtt_GetCodepointKernAdvance(&face->info, cps[i], cps[i + 1])) * sx;
    }
    return x;
}

float draw_text(Canvas& c, const Typesetter& t, float x, float baseline, const std::string& text, float size,
                const Paint& p, Weight weight) {
    // A fresh mask the size of the canvas is drawn into, then painted in one pass; the pen's end x
    // is returned so calls can be chained.
    Mask m(c.width(), c.height());
    float end = t.draw(m, c.aspect(), x, baseline, text, size, weight);
    c.paint_mask(m, p);
    return end;
}

float draw_text_centred(Canvas& c, const Typesetter& t, float centre_x, float baseline, const std::string& text,
                        float size, const Paint& p, Weight weight) {
    // Starts half the measured width left of centre_x.
    return draw_text(c, t, centre_x - t.width(text, size, weight) / 2, baseline, text, size, p, weight);
}
