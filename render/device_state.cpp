// The default state of a new device and the vertex-format arithmetic shared by
// the front end and the backends.
#include "render/device_backend.h"

namespace {

Matrix identity_matrix() {
    Matrix m;
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
}

}  // namespace

// Texture transforms 0..7 land in slots 3..10, e.g. D3DTS_TEXTURE2 (18) gives 3 + 2 = 5; any other
// type gives -1, so callers must check before indexing State::transforms.
int transform_slot(uint32_t type) {
    switch (type) {
    case D3DTS_VIEW: return kSlotView;
    case D3DTS_PROJECTION: return kSlotProjection;
    case D3DTS_WORLD: return kSlotWorld;
    default:
        if (type >= D3DTS_TEXTURE0 && type < D3DTS_TEXTURE0 + 8) return kSlotTexture0 + int(type - D3DTS_TEXTURE0);
        return -1;
    }
}

// Parts are packed in a fixed order: position, normal, diffuse, specular, then 8-byte 2D texture
// sets. For 0x152 that is position 0, normal 12, diffuse 24, texcoord 28, size 36; for 0x142,
// position 0, diffuse 12, texcoord 16, size 20.
FvfLayout fvf_layout(uint32_t fvf) {
    constexpr uint32_t kPositionMask = 0x00E;
    constexpr uint32_t kSpecular = 0x080;
    constexpr uint32_t kTexCountMask = 0xF00;
    constexpr uint32_t kKnown = kPositionMask | D3DFVF_NORMAL | D3DFVF_DIFFUSE | kSpecular | kTexCountMask;
    FvfLayout layout;
    // Only untransformed xyz positions are drawable; texture sets are all 2D.
    if ((fvf & ~kKnown) != 0 || (fvf & kPositionMask) != D3DFVF_XYZ) return layout;
    // The count field holds up to 15, but only 8 offsets fit in FvfLayout::texcoord, so larger
    // counts are rejected.
    uint32_t sets = (fvf & kTexCountMask) >> 8;
    if (sets > 8) return layout;
    uint32_t at = 0;
    layout.position = int(at), at += 12;
    if (fvf & D3DFVF_NORMAL) layout.normal = int(at), at += 12;
    if (fvf & D3DFVF_DIFFUSE) layout.diffuse = int(at), at += 4;
    if (fvf & kSpecular) layout.specular = int(at), at += 4;
    for (uint32_t i = 0; i < sets; ++i) layout.texcoord[i] = int(at), at += 8;
    layout.texcoord_sets = sets;
    // A rejected format returns the default layout with size 0, which fvf_vertex_size passes on as
    // "cannot draw".
    layout.size = at;
    return layout;
}

uint32_t fvf_vertex_size(uint32_t fvf) { return fvf_layout(fvf).size; }

Device::State::State() {
    // Every state not named below starts at 0.
    for (uint32_t& v : render) v = 0;
    render[D3DRS_ZENABLE] = D3DZB_TRUE;  // the device always has its depth-stencil buffer
    render[D3DRS_ZWRITEENABLE] = 1;
    render[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    render[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    render[D3DRS_CULLMODE] = D3DCULL_CCW;
    render[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    render[D3DRS_ALPHABLENDENABLE] = 0;
    render[D3DRS_SPECULARENABLE] = 0;
    render[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    render[D3DRS_LIGHTING] = 1;
    render[D3DRS_AMBIENT] = 0;
    render[D3DRS_COLORVERTEX] = 1;
    render[D3DRS_NORMALIZENORMALS] = 0;
    render[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    render[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    render[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    render[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    render[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;

    for (uint32_t s = 0; s < kDeviceStages; ++s) {
        for (uint32_t& v : stage[s]) v = 0;
        // Stage 0 modulates its texture with the current colour and takes alpha from the texture
        // alone; all later stages start disabled.
        stage[s][D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        stage[s][D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        stage[s][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        stage[s][D3DTSS_COLORARG2] = D3DTA_CURRENT;
        stage[s][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        stage[s][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Stage s reads texture-coordinate set s by default.
        stage[s][D3DTSS_TEXCOORDINDEX] = s;
        stage[s][D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    }
    for (uint32_t s = 0; s < kDeviceSamplers; ++s) {
        for (uint32_t& v : sampler[s]) v = 0;
        sampler[s][D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        sampler[s][D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        sampler[s][3] = D3DTADDRESS_WRAP;  // the third coordinate
        sampler[s][D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        sampler[s][D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        sampler[s][D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    }
    // All eleven kept transforms start as identity.
    for (Matrix& m : transforms) m = identity_matrix();
    for (int i = 0; i < 256; ++i) {
        // i * 257 spreads 0..255 over the full 16-bit range (255 * 257 = 65535), and (i * 257) >>
        // 8 is i again, so the default ramp changes no pixel.
        gamma.red[i] = gamma.green[i] = gamma.blue[i] = uint16_t(i * 257);
    }
}

GammaBytes::GammaBytes(const D3DGAMMARAMP& ramp) {
    for (int i = 0; i < 256; ++i) {
        // Only the high byte of each 16-bit entry is kept.
        red[i] = uint8_t(ramp.red[i] >> 8);
        green[i] = uint8_t(ramp.green[i] >> 8);
        blue[i] = uint8_t(ramp.blue[i] >> 8);
    }
}

void GammaBytes::copy(const uint8_t* from, uint8_t* to, size_t pixels) const {
    for (size_t i = 0; i < pixels; ++i, from += 3, to += 3) {
        // All three channels are read before any is written, which keeps the copy right when `to`
        // equals `from`.
        uint8_t r = red[from[0]], g = green[from[1]], b = blue[from[2]];
        to[0] = r;
        to[1] = g;
        to[2] = b;
    }
}

void apply_gamma_ramp(const D3DGAMMARAMP& ramp, uint8_t* rgb, size_t pixels) {
    // The byte tables are rebuilt on every call; a caller applying one ramp repeatedly can keep a
    // GammaBytes instead.
    GammaBytes(ramp).copy(rgb, rgb, pixels);
}
