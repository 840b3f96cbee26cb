// A material's device state: colours per apply, everything else in a state
// block recorded at the first apply.
#include "material/material.h"
#include "render/device.h"

namespace {

void set_base_texture_stage(uint32_t stage, const Texture& texture) {
    g_device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
    g_device->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_MODULATE);
    g_device->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
    g_device->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    g_device->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(stage, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    g_device->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    g_device->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    g_device->SetTexture(stage, texture.texture);
}

// The environment map is added on top in colour only; alpha passes through.
void set_envmap_stage(uint32_t stage, const Texture& texture) {
    g_device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    g_device->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_ADD);
    g_device->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    g_device->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
    g_device->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    g_device->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    g_device->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    g_device->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    g_device->SetTexture(stage, texture.texture);
}

}  // namespace

void Material::record_state() {
    release();
    g_device->BeginStateBlock();

    if (srcblend != D3DBLEND_ONE || dstblend != D3DBLEND_ZERO) {
        g_device->SetRenderState(D3DRS_SRCBLEND, static_cast<uint32_t>(srcblend));
        g_device->SetRenderState(D3DRS_DESTBLEND, static_cast<uint32_t>(dstblend));
        g_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    } else {
        g_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    }
    g_device->SetRenderState(D3DRS_CULLMODE, static_cast<uint32_t>(cull_mode));
    // A lit material leaves lighting to whoever set up the scene.
    if (!lit) g_device->SetRenderState(D3DRS_LIGHTING, 0);
    g_device->SetRenderState(D3DRS_SPECULARENABLE, 0);
    g_device->SetRenderState(D3DRS_ZENABLE, static_cast<uint32_t>(zbuffer_mode));
    g_device->SetRenderState(D3DRS_ZWRITEENABLE, zbuffer_write ? 1 : 0);
    g_device->SetRenderState(D3DRS_NORMALIZENORMALS, 0);
    g_device->SetRenderState(D3DRS_COLORVERTEX, 1);
    g_device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    g_device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);

    uint32_t stage = 0;
    if (texture) set_base_texture_stage(stage++, *texture);
    if (envmap) set_envmap_stage(stage++, *envmap);
    g_device->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    g_device->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    g_device->SetTexture(stage, nullptr);

    StateBlock* block = nullptr;
    if (FAILED(g_device->EndStateBlock(&block))) block = nullptr;
    state_block = block;
}

void Material::apply(bool ambient_emissive, bool diffuse_specular) {
    D3DMATERIAL9 record{};
    if (ambient_emissive) {
        // Ambient and emissive alpha play no part; the device gets 0 whatever the file said.
        record.Ambient = {ambient.r, ambient.g, ambient.b, 0.0f};
        record.Emissive = {emissive.r, emissive.g, emissive.b, 0.0f};
    }
    if (diffuse_specular) {
        record.Diffuse = {diffuse.r, diffuse.g, diffuse.b, diffuse.a};
        record.Specular = {specular.r * shinyness, specular.g * shinyness, specular.b * shinyness, 0.0f};
        record.Power = power;
    }
    g_device->SetMaterial(&record);
    if (!state_block) record_state();
    // A device that could not record leaves the material without a block; the
    // colours still went out, and the next apply tries to record again.
    if (state_block) state_block->Apply();
}

void Material::release() {
    if (state_block) {
        state_block->Release();
        state_block = nullptr;
    }
}
