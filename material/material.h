// Materials: how a mesh surface is lit and blended.
//
// A material is a small XML file read through the data-file layer and loaded
// once per name by a MaterialCache (see resources/resource_cache.h): four
// lighting colours, a specular strength and exponent, depth, cull and blend
// modes, and up to two textures, a base texture and an environment map, which
// the cache's own TextureCache (`MaterialCache::textures`) loads and shares.
// Element and attribute names are matched exactly and case-sensitively; unknown
// elements and anything that is not an element are ignored.
//
// How to call it: `MaterialCache::get(name)` gives a Material; the mesh drawing
// code calls `Material::apply(true, true)` right before it draws. The first
// apply records everything but the colours into a device state block; every
// later apply sends the colours and replays the block. `parse_color` reads the
// r, g, b, a attributes of an XML element (missing ones count 1.0); the scene
// loader uses it too.
//
// What it never does: own its textures (they belong to the texture cache),
// record a second state block on its own, or look at device results.
// Failures are raised as Failure with short fixed texts ("File not found",
// "line %i: %s", "invalid zbuffer mode", "invalid cull mode", "invalid
// srcblend", "invalid dstblend", "no root element", and "line %i: elements
// nested more than 1000 deep" for files the parser would recurse too far on).
#pragma once

#include <cstdint>
#include <string>

#include "render/device.h"
#include "resources/texture_cache.h"

class TiXmlNode;
class StateBlock;

// Four floats in the device's colour-value layout; components are not clamped.
struct Color {
    float r = 0, g = 0, b = 0, a = 0;
};

// Reads "r", "g", "b", "a" of an element with atof, each 1.0 when missing, into
// `color`. A null node or one that is not an element leaves `color` untouched.
void parse_color(const TiXmlNode* node, Color& color);

struct Material {
    Color emissive{0.0f, 0.0f, 0.0f, 0.0f};
    Color ambient{0.1f, 0.1f, 0.1f, 1.0f};
    Color diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    Color specular{0.0f, 0.0f, 0.0f, 0.0f};
    float power = 1.0f;
    float shinyness = 0.0f;  // the device gets specular x shinyness
    Texture* texture = nullptr;  // not owned: the texture cache's
    Texture* envmap = nullptr;   // not owned
    bool lit = true;
    int32_t zbuffer_mode = D3DZB_TRUE;
    bool zbuffer_write = true;
    int32_t cull_mode = D3DCULL_CCW;
    int32_t srcblend = D3DBLEND_ONE;
    int32_t dstblend = D3DBLEND_ZERO;
    StateBlock* state_block = nullptr;  // owned; recorded at the first apply

    // Releases any block and records a new one from the current fields.
    void record_state();
    // Sends the device material (ambient and emissive when `ambient_emissive`,
    // diffuse, specular and power when `diffuse_specular`), records the block
    // if there is none yet, and applies it.
    void apply(bool ambient_emissive, bool diffuse_specular);
    // Releases the state block, if any.
    void release();
};

template <>
void destroy_resource<Material>(Material* material);

class MaterialCache : public ResourceCache<Material> {
public:
    TextureCache textures;  // the materials' textures are counted here

protected:
    Material* load(std::string name) override;
};

// The material file's blend factor names ("zero" .. "invblendfactor") as the
// device's values 1..15; 0 for a name that is none of them.
int32_t blend_factor_from_name(const char* name);
