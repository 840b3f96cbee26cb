/*
 * Draws one texture over the screen on a four-vertex quad. The constructor stores the texture's
 * level-0 height, which write_quad uses to turn a scroll in texels into texture space, and creates
 * the vertex buffer that release frees. draw runs its steps in a fixed order: it rewrites the
 * quad, sets texture, stage, addressing, transform and blend state on g_device, and lets draw_quad
 * issue the draw last.
 */
#include "render/image_layer.h"

#include "render/device.h"
#include "render/math3d.h"
#include "resources/texture_cache.h"

namespace {
constexpr uint32_t kOff = 0, kOn = 1;  // render-state booleans
}  // namespace

ImageLayer::ImageLayer(Texture* picture) : texture(picture) {
    D3DSURFACE_DESC desc{};
    texture->texture->GetLevelDesc(0, &desc);
    // The texture's own height, which may have been rounded up from the file's.
    texture_height = static_cast<float>(desc.Height);
    if (g_device->CreateVertexBuffer(4 * sizeof(LayerVertex), 0, kLayerFvf, D3DPOOL_MANAGED, &vertex_buffer,
                                     nullptr) != D3D_OK) {
        vertex_buffer = nullptr;
        throw Failure("failed to create vertex buffer");
    }
}

ImageLayer::~ImageLayer() { release(); }

// Clearing the pointer makes a second call do nothing, and so does the destructor after an
// explicit release.
void ImageLayer::release() {
    if (vertex_buffer) vertex_buffer->Release();
    vertex_buffer = nullptr;
}

void ImageLayer::draw(uint32_t source, uint32_t destination, float opacity, float angle, int32_t scroll) {
    write_quad(scroll);
    bind_texture(angle);
    set_stage_operations(opacity);
    set_addressing();
    set_transforms();
    set_blending(source, destination);
    draw_quad();
}

void ImageLayer::write_quad(int32_t scroll) {
    const float h = texture_height;
    const float top = static_cast<float>(scroll) / h + kLayerTexelNudge;
    float span = 512.0f / h;
    // Pictures of other heights than 512 show half of what the division
    // gives, so 256 and 512 texel pictures both fill the screen once.
    if (h != 512.0f) span *= 0.5f;

    const float u0 = kLayerTexelNudge, u1 = 1.0f + kLayerTexelNudge;
    // For h = 1024 and scroll 0: top = 1/1024 and span = 0.25, so v runs from about 0.00024 at the
    // top edge to 0.25024 at the bottom, which is the picture's upper quarter.
    const float v_top = top * span, v_bottom = (top + 1.0f) * span;
    // Screen corners in the device's -1..1 range with y up, so v_top goes on the two y = 1
    // corners. The diffuse colour is not read, because stage 0 takes colour from the texture and
    // alpha from the texture and the factor.
    const LayerVertex quad[4] = {
        {-1, -1, 0, 0x00FFFFFF, u0, v_bottom},
        {-1, 1, 0, 0x00FFFFFF, u0, v_top},
        {1, 1, 0, 0x00FFFFFF, u1, v_top},
        {1, -1, 0, 0x00FFFFFF, u1, v_bottom},
    };
    void* p = nullptr;
    // A failed lock leaves the buffer as it was, and the draw goes on with it.
    if (SUCCEEDED(vertex_buffer->Lock(0, 0, &p, 0)) && p) {
        LayerVertex* out = static_cast<LayerVertex*>(p);
        for (int i = 0; i < 4; ++i) out[i] = quad[i];
        vertex_buffer->Unlock();
    }
}

void ImageLayer::bind_texture(float angle) {
    Device* d = g_device;
    d->SetTexture(0, texture->texture);
    // Switched off on every draw so an unrotated layer does not inherit the transform of a rotated
    // layer drawn before it.
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    if (angle != 0.0f) {
        // Applied to a row vector in the order written: a shift of the
        // texture coordinates by +0.5, the turn about z, a shift by -0.5.
        Matrix shift_by_plus_half, turn, shift_by_minus_half;
        shift_by_plus_half.set_identity();
        shift_by_plus_half.m[2][0] = 0.5f;
        shift_by_plus_half.m[2][1] = 0.5f;
        turn.set_rotation(Vec3{0.0f, 0.0f, angle});
        shift_by_minus_half.set_identity();
        shift_by_minus_half.m[2][0] = -0.5f;
        shift_by_minus_half.m[2][1] = -0.5f;
        // By math3d's product order the -0.5 shift acts first, then the turn, then the +0.5 shift,
        // so the texture turns about its centre (0.5, 0.5).
        const Matrix q = (shift_by_plus_half * turn) * shift_by_minus_half;
        d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        d->SetTransform(D3DTS_TEXTURE0, &q);
    }
}

void ImageLayer::set_stage_operations(float opacity) {
    // Written so that NaN (a broken spectrum) ends up as 0, not as an
    // out-of-range float-to-integer conversion below.
    if (!(opacity >= 0.0f)) opacity = 0.0f;
    if (opacity > 1.0f) opacity = 1.0f;

    Device* d = g_device;
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // The value is truncated, so opacity 0.5 gives 127. The shift puts it in the factor's alpha
    // byte, and the colour bytes stay zero.
    const uint32_t alpha = static_cast<uint32_t>(opacity * 255.0f);
    d->SetRenderState(D3DRS_TEXTUREFACTOR, alpha << 24);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
}

void ImageLayer::set_addressing() {
    Device* d = g_device;
    // Clamping makes a v just past 1, such as 1 + 1/1024 at scroll 0 on a 512-texel texture,
    // repeat the last row instead of wrapping to the first.
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    // Disabling stage 1 ends the stage chain, so only stage 0's result reaches blending.
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

void ImageLayer::set_transforms() {
    Device* d = g_device;
    Matrix identity;
    identity.set_identity();
    d->SetTransform(D3DTS_PROJECTION, &identity);
    d->SetTransform(D3DTS_VIEW, &identity);
    d->SetTransform(D3DTS_WORLD, &identity);

    Matrix scaling, world;
    scaling.set_scaling(Vec3{scale_x, scale_y, 1.0f});
    world.set_translation(Vec3{offset_x, -offset_y, 0.0f});
    // world = world * scaling applies the scaling first: with scale_x 0.5 and offset_x 0.25, the x
    // = 1 corner lands at 0.75. offset_y is negated, so a positive value moves the picture down
    // the screen.
    world *= scaling;  // scale first, then move
    d->SetTransform(D3DTS_WORLD, &world);
}

void ImageLayer::set_blending(uint32_t source, uint32_t destination) {
    Device* d = g_device;
    // Culling off keeps the quad visible whatever its winding, including after a negative scale
    // flips it.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_LIGHTING, kOff);
    // ONE, ZERO writes the texture colour as it is, so blending is switched off rather than
    // computed.
    if (source == D3DBLEND_ONE && destination == D3DBLEND_ZERO) {
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, kOff);
    } else {
        d->SetRenderState(D3DRS_SRCBLEND, source);
        d->SetRenderState(D3DRS_DESTBLEND, destination);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, kOn);
    }
}

void ImageLayer::draw_quad() {
    Device* d = g_device;
    d->SetFVF(kLayerFvf);
    d->SetStreamSource(0, vertex_buffer, 0, sizeof(LayerVertex));
    d->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, kOff);
}
