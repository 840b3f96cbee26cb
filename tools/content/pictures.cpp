// The three pictures. Coordinates are texels; the aspect passed to each
// Canvas makes round things round on the 800x600 screen (see content.h).

#include "tools/content/canvas.h"
#include "tools/content/content.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Texel column width over texel row height on screen: 800/512 across, and
// 600 over the rows one screen shows down.
constexpr float kWholeAspect = (800.0f / 512.0f) / (600.0f / 512.0f);   // 512 rows per screen
// Column width over row height for the report, whose 1024 rows are shown 256 per screen: 1.5625 /
// 2.34375, about 0.667, against about 1.333 for kWholeAspect.
constexpr float kReportAspect = (800.0f / 512.0f) / (600.0f / 256.0f);  // 256 rows per screen
// Each report page starts at a multiple of this, so page n (0 to 3) covers rows 256n to 256n +
// 255.
constexpr int kScreenRows = 256;

const float kPi = 3.14159265f;

// The palette.
const unsigned kNight = 0x0B1020, kNavy = 0x141D36, kCard = 0x1B2746, kInk = 0xF2F4F8, kMuted = 0x9AA6BF,
               kCyan = 0x36D6E7, kMagenta = 0xF0509A, kAmber = 0xFFB547, kGreen = 0x6BE38A, kViolet = 0x8C6CF2;

// Ramps from 0 at a to 1 at b and is flat beyond both. For example, a quarter of the way from a to
// b gives 0.0625 * 2.5 = 0.156.
float smoothstep(float a, float b, float x) {
    float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Paint arrives by value, so only the returned copy gets the new strength and the caller's paint
// is untouched.
Paint faint(Paint p, float strength) {
    p.strength = strength;
    return p;
}

// Text with a soft coloured halo under it.
void glowing_text(Canvas& c, const Typesetter& t, float centre_x, float baseline, const std::string& text, float size,
                  const Paint& ink, const Paint& glow) {
    // The text is set into a mask first so that the same shape gives both the blurred halo and the
    // sharp letters. The halo is painted before the ink so the letters stay crisp on top.
    Mask m(c.width(), c.height());
    float x = centre_x - t.width(text, size, Weight::bold) / 2;
    t.draw(m, c.aspect(), x, baseline, text, size, Weight::bold);
    Mask halo = m;
    // The row radius is scaled by the canvas aspect so the halo looks round on screen. At
    // kWholeAspect that is 5 columns by lround(6.67) = 7 rows.
    halo.blur(5, int(std::lround(5 * c.aspect())), 3);
    c.paint_mask(halo, glow, 2.2f);
    c.paint_mask(m, ink);
}

// Measures the text at the same size and weight that it draws with, so the last glyph ends at
// `right`.
float right_aligned(Canvas& c, const Typesetter& t, float right, float baseline, const std::string& text, float size,
                    const Paint& p, Weight w = Weight::regular) {
    return draw_text(c, t, right - t.width(text, size, w), baseline, text, size, p, w);
}

// ---------------------------------------------------------------- load.png

}  // namespace

// The loading screen is centred at (256, 236), a little above the middle, which leaves room below
// for the caption, the bar and the credit.
RgbaImage content_load_picture(const std::string& font_dir) {
    Typesetter type(font_dir);
    Canvas c(512, 512, kWholeAspect);
    const float cx = 256, cy = 236;

    // A dark violet glow in the middle fading to night at the edges.
    Paint centre = rgb(0x2A1650), edge = rgb(0x06050D);
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) {
            // Row distances are divided by the aspect to put them in column widths, so the glow is
            // round on screen. At the corner (0, 0): hypot(255.5, 176.6) / 330 = 0.94, and
            // smoothstep gives 0.99, almost all edge colour.
            float d = std::hypot(float(x) + 0.5f - cx, (float(y) + 0.5f - cy) / kWholeAspect) / 330.0f;
            c.blend(x, y, mix(centre, edge, smoothstep(0.0f, 1.0f, d)), 1.0f);
        }

    // Ten rings from radius 70 to 70 + 19 * 9 = 241, cyan on even i and magenta on odd. Their
    // strengths cycle through 0.10, 0.12 and 0.14.
    for (int i = 0; i < 10; ++i) {
        Paint p = rgb(i % 2 ? kMagenta : kCyan);
        p.strength = 0.10f + 0.02f * float(i % 3);
        c.ring(cx, cy, 70.0f + 19.0f * float(i), 1.2f, p);
    }
    // Tick marks around the outer ring, like a dial.
    for (int i = 0; i < 48; ++i) {
        // Every fourth tick (i % 4 == 0, 12 of 48) runs out to 264 instead of 256. Row offsets are
        // multiplied by the aspect so the dial is round on screen.
        float a = 2 * kPi * float(i) / 48, r0 = 250, r1 = i % 4 ? 256 : 264;
        Paint p = rgb(kCyan);
        p.strength = 0.35f;
        c.line(cx + r0 * std::cos(a), cy + r0 * std::sin(a) * kWholeAspect, cx + r1 * std::cos(a),
               cy + r1 * std::sin(a) * kWholeAspect, 1.2f, p);
    }

    const std::string title = "KORVANDELIT!!!!!";
    // The width at size 1 scales the title to span 440 texels whatever font set it. The floor of 1
    // keeps a zero width from dividing by zero and caps the size at 440.
    float size = 440.0f / std::max(1.0f, type.width(title, 1.0f, Weight::bold));
    // Dropping the baseline by 0.36 em, stretched by the aspect, puts the letters' middle near cy.
    // At size 50 the baseline falls at 236 + 0.36 * 50 * 1.333 = 260.
    glowing_text(c, type, cx, cy + 0.36f * size * kWholeAspect, title, size, rgb(kInk), rgb(kMagenta));

    draw_text_centred(c, type, cx, 318, "loading", 22, rgb(0xBFE9F0));
    // A progress bar a third of the way.
    c.rounded_rect(156, 340, 356, 358, 9, rgb(0x3A4470));
    c.rounded_rect(158, 342, 354, 356, 7, rgb(0x0D0F1E));
    Paint left = rgb(kCyan), right = rgb(kMagenta);
    c.rounded_rect(160, 344, 226, 354, 5, mix(left, right, 0.3f));
    // Three dots at x 300, 314 and 328, to the right of the bar's fill.
    for (int i = 0; i < 3; ++i) c.disc(300 + 14.0f * float(i), 396, 3.0f, rgb(kInk, 1.0f));

    draw_text_centred(c, type, cx, 488, "a korvandelit production", 11, rgb(kMuted));
    return c.to_rgba();
}

// ---------------------------------------------------------------- over.png

// Multiplies the screen: near white in the middle, darker towards the edges
// (measured on the 4:3 screen, so the vignette is round there), with fine
// scanlines and a faint diagonal weave. Alpha is the strength of the
// darkening.
RgbaImage content_overlay_picture() {
    // The overlay is computed per texel without a Canvas, so no aspect applies. The shape on
    // screen comes from scaling u and v by 800 and 600 below.
    RgbaImage image;
    image.width = image.height = 512;
    image.pixels.resize(size_t(512) * 512 * 4);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            float u = (float(x) + 0.5f) / 512 - 0.5f, v = (float(y) + 0.5f) / 512 - 0.5f;
            // u and v run from -0.5 to 0.5. Scaling them to screen pixels and dividing by the
            // half-diagonal of 500 gives 0.8 at the middle of the left edge and 1.0 at a corner.
            float d = std::hypot(u * 800.0f, v * 600.0f) / 500.0f;  // 1.0 at the screen's corners
            // Nothing is darkened inside d = 0.30. At the left edge's middle (d = 0.8) the
            // smoothstep is 0.80, so light falls to 1 - 0.62 * 0.80 = 0.50; at a corner it is
            // 0.38.
            float vignette = 1.0f - 0.62f * smoothstep(0.30f, 1.0f, d);
            // Every third row is a scanline at 80 %.
            float scan = y % 3 == 2 ? 0.80f : 1.0f;
            // Both diagonals repeat every 16 texels. Adding 512 keeps x - y non-negative, so %
            // gives the same phase on both sides of the main diagonal.
            float weave = (x + y) % 16 == 0 || (x - y + 512) % 16 == 0 ? 0.93f : 1.0f;
            float light = vignette * scan * weave;
            float cool = smoothstep(0.2f, 1.0f, d);  // warm middle, cool corners
            // Red loses up to 10 % and blue gains up to 6 % toward the corners, while the middle
            // stays slightly warm.
            float rgb_[3] = {light * (1.0f - 0.10f * cool), light * (0.98f - 0.03f * cool), light * (0.94f + 0.06f * cool)};
            uint8_t* p = &image.pixels[(size_t(y) * 512 + size_t(x)) * 4];
            for (int k = 0; k < 3; ++k) p[k] = uint8_t(std::lround(std::clamp(rgb_[k], 0.0f, 1.0f) * 255));
            // Alpha is how much is taken away. In the centre a normal row has light 1 and alpha 0,
            // while a scanline row has light 0.8 and alpha lround(0.2 * 255) = 51.
            p[3] = uint8_t(std::lround(std::clamp(1.0f - light, 0.0f, 1.0f) * 255));
        }
    return image;
}

// -------------------------------------------------------------- report.png

namespace {

// The paper's low strength keeps the report mostly clear, so only what the pages draw over it is
// lit strongly by the beat.
void report_background(Canvas& c) {
    c.vertical_gradient(0, 0, 512, 1024, rgb(kNavy, 0.22f), rgb(kNight, 0.22f));
    // A faint dot grid, like squared paper.
    Paint dot = rgb(0x2A3760, 0.3f);
    // Dots every 12 rows and 16 columns come to about 28 by 25 pixels on screen, near enough to
    // square.
    for (int y = 8; y < 1024; y += 12)
        for (int x = 8; x < 512; x += 16) c.blend(x, y, dot, 1.0f);
}

// `screen` picks the 256-row band. The badge, title, subtitle and rule all sit at fixed offsets
// from that band's top.
void section_heading(Canvas& c, const Typesetter& t, int screen, const char* number, unsigned colour,
                     const char* title, const char* subtitle) {
    float top = float(screen * kScreenRows);
    c.disc(34, top + 32, 14, rgb(colour));
    draw_text_centred(c, t, 34, top + 38, number, 18, rgb(kNight), Weight::bold);
    draw_text(c, t, 58, top + 42, title, 26, rgb(kInk), Weight::bold);
    draw_text(c, t, 58, top + 60, subtitle, 12, rgb(kMuted, 0.9f));
    c.rect(20, top + 70, 492, top + 71, rgb(0x2E3A62, 0.8f));
}

// Page one starts at row 0: a gradient header 58 rows deep, then three 3-row stripes down to row
// 67.
void page_one(Canvas& c, const Typesetter& t) {
    c.horizontal_gradient(0, 0, 512, 58, rgb(0x2B1E5C, 0.85f), rgb(0x123A6B, 0.85f));
    draw_text(c, t, 20, 42, "KORVANDELIT", 40, rgb(kInk), Weight::bold);
    right_aligned(c, t, 492, 24, "QUALITY REPORT", 13, rgb(kAmber), Weight::bold);
    right_aligned(c, t, 492, 40, "issue 7  /  125 bpm", 11, rgb(kMuted));
    c.rect(0, 58, 512, 61, rgb(kCyan, 0.9f));
    c.rect(0, 61, 512, 64, rgb(kMagenta, 0.9f));
    c.rect(0, 64, 512, 67, rgb(kAmber, 0.9f));

    draw_text(c, t, 20, 98, "Quarterly quality report", 24, rgb(kInk), Weight::bold);
    draw_text(c, t, 20, 116, "The sound and vision office on the state of the show", 12, rgb(kMuted));

    struct Card {
        const char* figure;
        const char* label;
        const char* note;
        unsigned colour;
    };
    const Card cards[3] = {{"98.6%", "frames on time", "+1.2 on last issue", kCyan},
                           {"125", "beats per minute", "held all night", kMagenta},
                           {"0", "lost devices", "none since start", kGreen}};
    // Cards are 150 wide at a pitch of 161, starting at 20, 181 and 342. The last one ends at 492,
    // leaving the same 20-texel margin on each side of 512.
    for (int i = 0; i < 3; ++i) {
        float x0 = 20 + 161.0f * float(i), x1 = x0 + 150;
        c.rounded_rect(x0, 130, x1, 232, 8, rgb(kCard, 0.55f));
        c.rect(x0 + 10, 134, x1 - 10, 137, rgb(cards[i].colour, 0.95f));
        draw_text_centred(c, t, (x0 + x1) / 2, 180, cards[i].figure, 32, rgb(kInk), Weight::bold);
        draw_text_centred(c, t, (x0 + x1) / 2, 202, cards[i].label, 12, rgb(kMuted));
        draw_text_centred(c, t, (x0 + x1) / 2, 222, cards[i].note, 11, rgb(cards[i].colour));
    }
    // The hint sits at row 251, the last few rows of the first screen.
    draw_text_centred(c, t, 256, 251, "Down: next page", 10, rgb(kMuted, 0.8f));
}

// The chart area is 448 texels wide and 128 rows tall, from top + 86 to top + 214. Bar heights are
// the value times those 128 rows.
void page_two(Canvas& c, const Typesetter& t) {
    const float top = kScreenRows;
    section_heading(c, t, 1, "1", kCyan, "Spectrum", "What the music puts into the lower 52 bands, on average");
    const float x0 = 44, x1 = 492, y0 = top + 86, y1 = top + 214;
    for (int g = 0; g <= 4; ++g) {
        float y = y1 - (y1 - y0) * float(g) / 4;
        c.rect(x0, y, x1, y + 0.7f, rgb(0x3A4670, g == 0 ? 0.9f : 0.45f));
        char label[16];
        // Five grid lines, labelled 0.00 to 0.08 in steps of 0.02.
        std::snprintf(label, sizeof label, "%.2f", 0.02 * g);
        right_aligned(c, t, x0 - 5, y + 4, label, 9, rgb(kMuted));
    }
    const int bars = 52;
    // 448 / 52 gives about 8.6 texels per bar. Each bar is drawn 2.4 narrower, which leaves a gap
    // between bars.
    const float step = (x1 - x0) / bars;
    for (int i = 0; i < bars; ++i) {
        float fi = float(i);
        // A decaying slope plus two bumps centred on bars 20 and 50, the watched bands named in
        // the caption. At i = 20 the value is about 0.10 + 0.42 + 0.08 + 0.02 = 0.61.
        float value = 0.9f * std::exp(-fi / 9.0f) + 0.42f * std::exp(-std::pow((fi - 20) / 2.5f, 2.0f)) +
                      0.30f * std::exp(-std::pow((fi - 50) / 2.0f, 2.0f)) + 0.08f + 0.03f * std::sin(fi * 1.7f);
        value = std::min(value, 1.0f);
        bool watched = i == 20 || i == 50;
        Paint low = rgb(kCyan, 0.95f), high = rgb(kViolet, 0.95f);
        // The two watched bars are amber. The others shade from cyan at bar 0 toward violet on the
        // right.
        Paint fill = watched ? rgb(kAmber) : mix(low, high, fi / bars);
        float bx = x0 + step * fi + 1.2f;
        c.vertical_gradient(bx, y1 - (y1 - y0) * value, bx + step - 2.4f, y1, fill, mix(fill, rgb(kNavy, 0.6f), 0.5f));
        if (watched) {
            char label[8];
            std::snprintf(label, sizeof label, "%d", i);
            // The band number sits 5 rows above its bar's top, centred on the drawn bar, which
            // starts 1.2 in from the slot.
            draw_text_centred(c, t, bx + step / 2 - 1.2f, y1 - (y1 - y0) * value - 5, label, 11, rgb(kAmber),
                              Weight::bold);
        }
    }
    draw_text(c, t, x0, top + 232, "Band 20 (1.7 kHz) lights the report, band 50 (4.3 kHz) drives the overlay.", 11,
              rgb(kInk, 0.9f));
    draw_text(c, t, x0, top + 248, "Each band is 86 Hz wide; the beat makes both of them jump.", 11, rgb(kMuted));
}

// y_of maps 0 ms to the chart's bottom and 30 ms to its top over 122 rows, so the 16.7 ms budget
// falls about 68 rows up.
void page_three(Canvas& c, const Typesetter& t) {
    const float top = 2 * kScreenRows;
    section_heading(c, t, 2, "2", kMagenta, "Frame time", "Milliseconds per frame over a four-minute run");
    const float x0 = 44, x1 = 492, y0 = top + 84, y1 = top + 206, top_ms = 30;
    auto y_of = [&](float ms) { return y1 - (y1 - y0) * ms / top_ms; };
    for (int ms = 0; ms <= 30; ms += 10) {
        c.rect(x0, y_of(float(ms)), x1, y_of(float(ms)) + 0.7f, rgb(0x3A4670, ms == 0 ? 0.9f : 0.45f));
        char label[16];
        std::snprintf(label, sizeof label, "%d", ms);
        right_aligned(c, t, x0 - 5, y_of(float(ms)) + 4, label, 9, rgb(kMuted));
    }
    const int points = 120;
    // Input is the point index from 0 to 119. The hiccup is a 9 ms bump centred on point 74; at 2
    // s a point over four minutes, that is the 2:28 in the legend.
    auto frame_ms = [](float s) {
        return 11.5f + 1.6f * std::sin(s * 0.21f) + 1.1f * std::sin(s * 1.37f + 1.0f) +
               9.0f * std::exp(-std::pow((s - 74) / 1.6f, 2.0f));  // one hiccup when the archive was read
    };
    // Each column samples the curve at its own fractional point, so the fill is smooth between the
    // 120 line vertices.
    for (int x = int(x0); x < int(x1); ++x) {
        float ms = frame_ms((float(x) + 0.5f - x0) / (x1 - x0) * float(points - 1));
        // One gradient for the whole area, whatever height each column starts at.
        Paint high = faint(rgb(kMagenta, 0.8f), 0.45f), low = faint(rgb(kMagenta, 0.3f), 0.08f);
        float top_y = y_of(ms);
        // A column whose curve reaches y0 starts at `high`, and one at y1 starts at `low`, so
        // adjacent columns blend into one gradient.
        c.vertical_gradient(float(x), top_y, float(x + 1), y1, mix(high, low, (top_y - y0) / (y1 - y0)), low);
    }
    // The polyline takes coordinates flat, as x then y for each point.
    std::vector<float> line;
    for (int i = 0; i < points; ++i) {
        line.push_back(x0 + (x1 - x0) * float(i) / float(points - 1));
        line.push_back(y_of(frame_ms(float(i))));
    }
    // The budget, dashed.
    for (float x = x0; x < x1; x += 12) c.rect(x, y_of(16.7f) - 0.6f, std::min(x + 7, x1), y_of(16.7f) + 0.6f, rgb(kAmber));
    // Drawn after the fill and the dashes so the line sits on top of both.
    c.polyline(line, 2.0f, rgb(0xFFA8D0));
    right_aligned(c, t, x1, y_of(16.7f) - 5, "budget 16.7 ms", 10, rgb(kAmber));

    // Legend swatches and labels share one baseline at top + 233; the discs sit 4 rows above it to
    // line up with the text.
    c.disc(x0 + 6, top + 229, 4, rgb(kMagenta));
    draw_text(c, t, x0 + 16, top + 233, "frame time", 11, rgb(kInk, 0.9f));
    c.disc(x0 + 106, top + 229, 4, rgb(kAmber));
    draw_text(c, t, x0 + 116, top + 233, "60 Hz budget", 11, rgb(kInk, 0.9f));
    right_aligned(c, t, x1, top + 233, "one spike: the archive read at 2:28", 11, rgb(kMuted));
}

// The findings are 21 rows apart, at baselines top + 96, 117, 138 and 159. Each bullet disc sits 4
// rows above its baseline.
void page_four(Canvas& c, const Typesetter& t) {
    const float top = 3 * kScreenRows;
    section_heading(c, t, 3, "3", kAmber, "Findings", "What the office saw, and what it asks for");
    const char* findings[4] = {"Pictures scroll in steps of 100, four screens deep.",
                               "The gamma bands drift apart in green and blue.",
                               "The overlay multiplies the screen on every frame.",
                               "The beat lights this report through its alpha."};
    const unsigned colours[4] = {kCyan, kMagenta, kAmber, kGreen};
    for (int i = 0; i < 4; ++i) {
        float baseline = top + 96 + 21.0f * float(i);
        c.disc(30, baseline - 4, 4, rgb(colours[i]));
        draw_text(c, t, 42, baseline, findings[i], 14, rgb(kInk));
    }
    const char* checks[3] = {"pictures", "music", "archive"};
    for (int i = 0; i < 3; ++i) {
        // Same card columns as page one's figures, so the two pages line up.
        float x0 = 20 + 161.0f * float(i), x1 = x0 + 150;
        c.rounded_rect(x0, top + 178, x1, top + 214, 8, rgb(kCard, 0.55f));
        draw_text(c, t, x0 + 14, top + 201, checks[i], 13, rgb(kMuted));
        c.rounded_rect(x1 - 52, top + 186, x1 - 12, top + 206, 10, rgb(kGreen, 0.95f));
        draw_text_centred(c, t, x1 - 32, top + 201, "OK", 12, rgb(kNight), Weight::bold);
    }
    // The footer fills the band's last 28 rows, with the header's colours swapped end for end.
    c.horizontal_gradient(0, top + 228, 512, top + 256, rgb(0x123A6B, 0.85f), rgb(0x2B1E5C, 0.85f));
    draw_text_centred(c, t, 256, top + 247, "End of report  -  Up goes back", 12, rgb(kInk));
}

}  // namespace

// Four screens of 256 rows, each with its own subject. Alpha: the paper is
// nearly clear, cards half, ink and plots full, so the beat (which adds the
// picture weighted by its alpha) lights the writing and the charts.
RgbaImage content_report_picture(const std::string& font_dir) {
    Typesetter type(font_dir);
    Canvas c(512, 1024, kReportAspect);
    // The background goes on first because every page blends over it. The pages can be drawn in
    // any order, as each keeps to its own band.
    report_background(c);
    page_one(c, type);
    page_two(c, type);
    page_three(c, type);
    page_four(c, type);
    return c.to_rgba();
}
