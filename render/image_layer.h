// A picture drawn over the whole screen: one texture on a quad, with a pair of
// blend factors, an opacity, an optional rotation about the picture's centre
// and a vertical scroll.
//
// Construct a layer on a texture (the TextureCache keeps owning the texture),
// then call draw between BeginScene and EndScene as often as needed; release()
// (or the destructor) gives the vertex buffer back. Construction raises
// Failure("failed to create vertex buffer") when the device refuses the buffer.
//
// Every draw sets, from scratch, the texture, texture-stage, sampler
// addressing, transform, culling, lighting and blending state it depends on,
// so layers can follow one another in any order. It leaves behind: the layer's
// texture on stage 0 with its colour/alpha operations, clamped addressing on
// sampler 0, stage 1 disabled, identity projection and view, the layer's world
// matrix, culling and lighting off, blending off, the texture factor, and after
// a rotated draw the texture transform of stage 0 switched on. It never touches
// depth state or texture filtering.
//
// The visible window of the picture: rows from scroll/h on, `span` of texture
// space tall, where span is 1 for a 512-texel-high texture and 256/h for every
// other height h. Rows past either end of the picture repeat its edge row.
#pragma once

#include <cstdint>

struct Texture;
class VertexBuffer;

struct LayerVertex {
    float x, y, z;
    uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(LayerVertex) == 24, "the layer's vertex format is 24 bytes");

constexpr uint32_t kLayerFvf = 0x142;  // XYZ | DIFFUSE | TEX1
// A small shift of every texture coordinate, in u and v alike.
constexpr float kLayerTexelNudge = 1.0f / 1024.0f;

class ImageLayer {
public:
    explicit ImageLayer(Texture* texture);
    ~ImageLayer();
    ImageLayer(const ImageLayer&) = delete;
    ImageLayer& operator=(const ImageLayer&) = delete;

    // `source` and `destination` are blend factors (2, 1 = ONE, ZERO draws
    // without blending); opacity is clamped to 0..1 and scales the alpha.
    void draw(uint32_t source, uint32_t destination, float opacity, float angle, int32_t scroll);
    // Gives the vertex buffer back; later calls do nothing.
    void release();

    float offset_x = 0.0f;
    float offset_y = 0.0f;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    float texture_height = 0.0f;
    Texture* texture = nullptr;
    VertexBuffer* vertex_buffer = nullptr;

private:
    // draw's steps, in the order it takes them.
    void write_quad(int32_t scroll);
    void bind_texture(float angle);
    void set_stage_operations(float opacity);
    void set_addressing();
    void set_transforms();
    void set_blending(uint32_t source, uint32_t destination);  // culling and lighting off too
    void draw_quad();
};
