// The desktop icon: the loading picture's dial and colours on a rounded tile,
// square texels (a menu shows it unscaled), transparent outside the tile.

#include <algorithm>
#include <cmath>

#include "tools/content/canvas.h"
#include "tools/content/content.h"

RgbaImage content_icon_picture(const std::string& font_dir) {
    const int size = kContentIconSize;
    const float s = float(size) / 256.0f, centre = float(size) / 2;
    const float pi = 3.14159265f;
    Typesetter type(font_dir);
    Canvas c(size, size, 1.0f);

    c.rounded_rect(8 * s, 8 * s, 248 * s, 248 * s, 44 * s, rgb(0x06050D));
    c.rounded_rect(12 * s, 12 * s, 244 * s, 244 * s, 40 * s, rgb(0x2A1650, 0.9f));
    for (int i = 0; i < 4; ++i) {
        Paint p = rgb(i % 2 ? 0xF0509A : 0x36D6E7);
        p.strength = 0.35f + 0.1f * float(i);
        c.ring(centre, centre, (52 + 20 * float(i)) * s, 3.0f * s, p);
    }
    for (int i = 0; i < 24; ++i) {
        float a = 2 * pi * float(i) / 24, r0 = 104 * s, r1 = (i % 3 ? 110 : 116) * s;
        c.line(centre + r0 * std::cos(a), centre + r0 * std::sin(a), centre + r1 * std::cos(a),
               centre + r1 * std::sin(a), 3.0f * s, rgb(0x36D6E7, 0.8f));
    }
    // One bold letter, sized to fill the inner ring whatever font set it.
    const std::string letter = "K";
    float em = 110 * s / std::max(0.01f, type.width(letter, 1.0f, Weight::bold));
    em = std::min(em, 120 * s);
    Mask m(size, size);
    type.draw(m, 1.0f, centre - type.width(letter, em, Weight::bold) / 2, centre + 0.36f * em, letter, em, Weight::bold);
    Mask halo = m;
    halo.blur(int(std::lround(6 * s)), int(std::lround(6 * s)), 3);
    c.paint_mask(halo, rgb(0xF0509A), 2.0f);
    c.paint_mask(m, rgb(0xF2F4F8));
    return c.to_rgba();
}
