// Drawing for the generated pictures: a float RGBA canvas, antialiased shapes,
// and text. Internal to the content generator.
//
// Every operation moves the pixels it covers towards a paint (all four
// channels, alpha included, by coverage times the paint's strength), so a
// picture's alpha is painted as deliberately as its colours.
//
// `aspect` is how many texel rows make one texel column's length on screen
// (see content.h): shapes and letters are stretched by it vertically, and
// distances are measured in texel columns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/content/content.h"

struct Paint {
    float r, g, b, a;
    float strength = 1.0f;
};

Paint rgb(unsigned hex, float alpha = 1.0f);
Paint mix(const Paint& a, const Paint& b, float t);

// Coverage only: where text and glows are gathered before being painted.
struct Mask {
    int width, height;
    std::vector<float> cover;
    Mask(int w, int h) : width(w), height(h), cover(size_t(w) * size_t(h), 0.0f) {}
    float& at(int x, int y) { return cover[size_t(y) * size_t(width) + size_t(x)]; }
    float at(int x, int y) const { return cover[size_t(y) * size_t(width) + size_t(x)]; }
    void blur(int radius_x, int radius_y, int passes);  // box blur, repeated
};

class Canvas {
public:
    Canvas(int width, int height, float aspect);

    int width() const { return width_; }
    int height() const { return height_; }
    float aspect() const { return aspect_; }

    void blend(int x, int y, const Paint& p, float coverage);
    void fill(const Paint& p);
    void rect(float x0, float y0, float x1, float y1, const Paint& p);
    void vertical_gradient(float x0, float y0, float x1, float y1, const Paint& top, const Paint& bottom);
    void horizontal_gradient(float x0, float y0, float x1, float y1, const Paint& left, const Paint& right);
    // Radius in texel columns; corners look round on screen.
    void rounded_rect(float x0, float y0, float x1, float y1, float radius, const Paint& p);
    void disc(float cx, float cy, float radius, const Paint& p);
    void ring(float cx, float cy, float radius, float thickness, const Paint& p);
    void line(float x0, float y0, float x1, float y1, float thickness, const Paint& p);
    void polyline(const std::vector<float>& xy, float thickness, const Paint& p);
    void paint_mask(const Mask& m, const Paint& p, float gain = 1.0f);

    RgbaImage to_rgba() const;

private:
    template <class Distance>
    void shape(float x0, float y0, float x1, float y1, const Paint& p, Distance distance);

    int width_, height_;
    float aspect_;
    std::vector<float> px_;
};

// Text. Sizes are the em height in texel columns; the glyphs are stretched
// vertically by the canvas aspect. `baseline` is a texel row.
enum class Weight { regular, bold };

class Typesetter {
public:
    explicit Typesetter(const std::string& font_dir);
    ~Typesetter();
    Typesetter(const Typesetter&) = delete;
    Typesetter& operator=(const Typesetter&) = delete;

    bool has_truetype() const;
    float width(const std::string& text, float size, Weight weight = Weight::regular) const;
    // Returns the x just after the text.
    float draw(Mask& m, float aspect, float x, float baseline, const std::string& text, float size,
               Weight weight = Weight::regular) const;

private:
    struct Faces;
    std::unique_ptr<Faces> faces_;
};

// Convenience: text straight onto a canvas in one paint.
float draw_text(Canvas& c, const Typesetter& t, float x, float baseline, const std::string& text, float size,
                const Paint& p, Weight weight = Weight::regular);
float draw_text_centred(Canvas& c, const Typesetter& t, float centre_x, float baseline, const std::string& text,
                        float size, const Paint& p, Weight weight = Weight::regular);
