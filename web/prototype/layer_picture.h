// One picture drawn through the engine's device, the same on every GL the
// backend runs on: what the web build's first program shows in the browser
// and its native twin writes to a PNG, so that the two can be compared pixel
// by pixel.
//
// It draws, on the device published as g_device: a 512x512 picture decoded
// by the texture reader (so mipmaps, the PNG decoder and the B G R A upload
// take part) as an opaque layer scrolled by `scroll` rows, the same picture
// rotated and blended over it by its alpha with linear filtering, and a gamma
// ramp far from the identity, which the present pass applies.
//
// What it never does: present, or keep the device after release().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "render/image_layer.h"
#include "resources/texture_cache.h"

class LayerPicture {
public:
    // Throws Failure when the picture cannot be made.
    LayerPicture();
    ~LayerPicture();
    // BeginScene, the layers, EndScene.
    void draw(int32_t scroll);

private:
    Texture picture_;
    std::unique_ptr<ImageLayer> opaque_, blended_;
};
