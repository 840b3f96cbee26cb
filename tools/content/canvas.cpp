/*
 * Fills a float RGBA canvas by reducing every primitive to a coverage per texel and handing it to
 * blend, which moves all four channels towards the paint. Rectangles and gradients take their
 * coverage from how much of each texel the exact span overlaps. Rounded rectangles, discs, rings
 * and lines go through shape, which uses a signed distance with y divided by the aspect. Polylines
 * and masks gather their coverage in a Mask before painting, and the Mask also has a repeated box
 * blur. to_rgba rounds the floats to 8 bits at the end.
 */
#include "tools/content/canvas.h"

#include <algorithm>
#include <cmath>

// Takes 0xRRGGBB; for example 0xFF8000 gives r=1, g=128/255≈0.502 and b=0, with strength left at
// 1.
Paint rgb(unsigned hex, float alpha) {
    return Paint{float((hex >> 16) & 255) / 255.0f, float((hex >> 8) & 255) / 255.0f, float(hex & 255) / 255.0f,
                 alpha};
}

// Strength is interpolated as well as colour, and t is not clamped, so t=0 returns a and t=1
// returns b.
Paint mix(const Paint& a, const Paint& b, float t) {
    return Paint{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t,
                 a.strength + (b.strength - a.strength) * t};
}

void Mask::blur(int radius_x, int radius_y, int passes) {
    std::vector<float> line;
    for (int pass = 0; pass < passes; ++pass) {
        // Rows, then columns: a running sum over a window clamped at the edges.
        for (int dir = 0; dir < 2; ++dir) {
            int radius = dir == 0 ? radius_x : radius_y;
            // A radius of zero or below leaves that direction unblurred.
            if (radius <= 0) continue;
            int lines = dir == 0 ? height : width;
            int length = dir == 0 ? width : height;
            line.resize(size_t(length));
            for (int l = 0; l < lines; ++l) {
                auto value = [&](int i) -> float& { return dir == 0 ? at(i, l) : at(l, i); };
                // The line is copied first, so the running sum reads the old values while the new
                // ones are written back.
                for (int i = 0; i < length; ++i) line[size_t(i)] = value(i);
                double sum = 0;
                // The first window covers -radius..radius with its indices clamped, so the edge
                // texel counts more than once. With length 5 and radius 1 it sums
                // line[0]+line[0]+line[1].
                for (int i = -radius; i <= radius; ++i) sum += line[size_t(std::clamp(i, 0, length - 1))];
                for (int i = 0; i < length; ++i) {
                    value(i) = float(sum / (2 * radius + 1));
                    // The window slides on by adding the texel that enters at i+radius+1 and
                    // dropping the one that leaves at i-radius, both clamped to the line.
                    sum += line[size_t(std::min(i + radius + 1, length - 1))];
                    sum -= line[size_t(std::max(i - radius, 0))];
                }
            }
        }
    }
}

// Four floats per texel, all zero, so a new canvas is transparent black.
Canvas::Canvas(int width, int height, float aspect)
    : width_(width), height_(height), aspect_(aspect), px_(size_t(width) * size_t(height) * 4, 0.0f) {}

void Canvas::blend(int x, int y, const Paint& p, float coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // For example, with d[0]=0, p.r=1 and t=0.5 the channel becomes 0.5. Repeated blends only come
    // closer to the paint and never overshoot it.
    float t = std::clamp(coverage * p.strength, 0.0f, 1.0f);
    if (t <= 0.0f) return;
    float* d = &px_[(size_t(y) * size_t(width_) + size_t(x)) * 4];
    d[0] += (p.r - d[0]) * t;
    d[1] += (p.g - d[1]) * t;
    d[2] += (p.b - d[2]) * t;
    d[3] += (p.a - d[3]) * t;
}

void Canvas::fill(const Paint& p) {
    // Even full coverage moves a texel only part of the way when the paint's strength is below 1.
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) blend(x, y, p, 1.0f);
}

namespace {

// How much of the span [a, b) the texel [i, i+1) covers.
float overlap(int i, float a, float b) { return std::clamp(std::min(b, float(i + 1)) - std::max(a, float(i)), 0.0f, 1.0f); }

}  // namespace

void Canvas::rect(float x0, float y0, float x1, float y1, const Paint& p) {
    for (int y = std::max(0, int(std::floor(y0))); y < std::min(height_, int(std::ceil(y1))); ++y) {
        // Coverage is the product of the row and column overlaps. A rectangle from x=0.5 to 2
        // gives texel 0 a coverage of 0.5 and texel 1 a coverage of 1.
        float cy = overlap(y, y0, y1);
        for (int x = std::max(0, int(std::floor(x0))); x < std::min(width_, int(std::ceil(x1))); ++x)
            blend(x, y, p, cy * overlap(x, x0, x1));
    }
}

void Canvas::vertical_gradient(float x0, float y0, float x1, float y1, const Paint& top, const Paint& bottom) {
    for (int y = std::max(0, int(std::floor(y0))); y < std::min(height_, int(std::ceil(y1))); ++y) {
        // t is taken at the row's centre, and the 1e-6 floor keeps an empty span from dividing by
        // zero.
        float t = std::clamp((float(y) + 0.5f - y0) / std::max(1e-6f, y1 - y0), 0.0f, 1.0f);
        // Each row is drawn as a rect clipped to that row, so partly covered edge rows keep their
        // fractional coverage.
        rect(x0, std::max(y0, float(y)), x1, std::min(y1, float(y + 1)), mix(top, bottom, t));
    }
}

void Canvas::horizontal_gradient(float x0, float y0, float x1, float y1, const Paint& left, const Paint& right) {
    for (int x = std::max(0, int(std::floor(x0))); x < std::min(width_, int(std::ceil(x1))); ++x) {
        float t = std::clamp((float(x) + 0.5f - x0) / std::max(1e-6f, x1 - x0), 0.0f, 1.0f);
        rect(std::max(x0, float(x)), y0, std::min(x1, float(x + 1)), y1, mix(left, right, t));
    }
}

// Shapes by signed distance, measured with rows shrunk by the aspect so that
// they come out round on screen; a one-column soft edge antialiases them.
template <class Distance>
void Canvas::shape(float x0, float y0, float x1, float y1, const Paint& p, Distance distance) {
    // The box grows by one texel on each side so the soft edge just past the bounds still gets
    // painted.
    for (int y = std::max(0, int(std::floor(y0)) - 1); y < std::min(height_, int(std::ceil(y1)) + 1); ++y)
        for (int x = std::max(0, int(std::floor(x0)) - 1); x < std::min(width_, int(std::ceil(x1)) + 1); ++x) {
            float d = distance(float(x) + 0.5f, (float(y) + 0.5f) / aspect_);
            // Coverage is 0.5-d: full at d≤-0.5, none at d≥0.5, and linear in between.
            blend(x, y, p, std::clamp(0.5f - d, 0.0f, 1.0f));
        }
}

void Canvas::rounded_rect(float x0, float y0, float x1, float y1, float radius, const Paint& p) {
    // Rows are converted into column units so the distance function can work in one unit.
    float sy0 = y0 / aspect_, sy1 = y1 / aspect_;
    float cx = (x0 + x1) / 2, cy = (sy0 + sy1) / 2, hx = (x1 - x0) / 2, hy = (sy1 - sy0) / 2;
    // The corner radius is capped at the half extents, so the corners cannot reach past the box.
    float r = std::min({radius, hx, hy});
    shape(x0, y0, x1, y1, p, [=](float x, float y) {
        float qx = std::abs(x - cx) - (hx - r), qy = std::abs(y - cy) - (hy - r);
        float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
        return outside + std::min(std::max(qx, qy), 0.0f) - r;
    });
}

void Canvas::disc(float cx, float cy, float radius, const Paint& p) {
    float sy = cy / aspect_;
    // The box is stretched vertically by the aspect, because the disc's radius is given in
    // columns.
    shape(cx - radius, cy - radius * aspect_, cx + radius, cy + radius * aspect_, p,
          [=](float x, float y) { return std::hypot(x - cx, y - sy) - radius; });
}

void Canvas::ring(float cx, float cy, float radius, float thickness, const Paint& p) {
    float sy = cy / aspect_, outer = radius + thickness / 2;
    shape(cx - outer, cy - outer * aspect_, cx + outer, cy + outer * aspect_, p,
          [=](float x, float y) { return std::abs(std::hypot(x - cx, y - sy) - radius) - thickness / 2; });
}

void Canvas::line(float x0, float y0, float x1, float y1, float thickness, const Paint& p) {
    float ax = x0, ay = y0 / aspect_, bx = x1, by = y1 / aspect_;
    float half = thickness / 2;
    // The extra texel of padding leaves room for the soft edge.
    float pad = half + 1;
    shape(std::min(x0, x1) - pad, std::min(y0, y1) - pad * aspect_, std::max(x0, x1) + pad,
          std::max(y0, y1) + pad * aspect_, p, [=](float x, float y) {
              float dx = bx - ax, dy = by - ay;
              float len2 = dx * dx + dy * dy;
              // The point is projected onto the segment and t is clamped to its ends, which gives
              // round caps. A zero-length segment draws a disc around its first point.
              float t = len2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0f, 1.0f) : 0.0f;
              return std::hypot(x - (ax + t * dx), y - (ay + t * dy)) - half;
          });
}

void Canvas::polyline(const std::vector<float>& xy, float thickness, const Paint& p) {
    // Gathered in a mask so that the joints are not painted twice.
    Mask m(width_, height_);
    Canvas scratch(width_, height_, aspect_);
    Paint white{1, 1, 1, 1};
    // Points are taken as consecutive pairs, so fewer than four floats draw nothing and a trailing
    // odd float is ignored.
    for (size_t i = 0; i + 3 < xy.size(); i += 2) scratch.line(xy[i], xy[i + 1], xy[i + 2], xy[i + 3], thickness, white);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) m.at(x, y) = scratch.px_[(size_t(y) * size_t(width_) + size_t(x)) * 4 + 3];
    paint_mask(m, p);
}

void Canvas::paint_mask(const Mask& m, const Paint& p, float gain) {
    // Only the area shared by the mask and the canvas is painted.
    for (int y = 0; y < std::min(height_, m.height); ++y)
        for (int x = 0; x < std::min(width_, m.width); ++x) {
            float c = m.at(x, y) * gain;
            if (c > 0.0f) blend(x, y, p, std::min(c, 1.0f));
        }
}

RgbaImage Canvas::to_rgba() const {
    RgbaImage image;
    image.width = width_;
    image.height = height_;
    image.pixels.resize(px_.size());
    // Each channel is clamped and then rounded, so 0.5 becomes 128.
    for (size_t i = 0; i < px_.size(); ++i) image.pixels[i] = uint8_t(std::lround(std::clamp(px_[i], 0.0f, 1.0f) * 255.0f));
    return image;
}
