// The sample scene: a few generated meshes with textured, lit, blended and
// glowing materials, two lights (one carried by an object), nested nodes and
// a pivot. Viewed with `korvtool view sample.scene.xml`.
#include <string>
#include <vector>

#include "scene/mesh_writer.h"
#include "tools/content/content.h"

namespace {

// Built from a const char* or a string, so the copy stops before the terminating NUL and no zero
// byte reaches the file.
std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> mesh_bytes(const MeshBuilder& mesh) {
    std::string out;
    // mesh1_encode's result is not checked; the bytes are whatever it left in `out`.
    mesh1_encode(mesh.vertices, mesh.parts, out);  // every shape here is far below the vertex limit
    return bytes_of(out);
}

// Two greys in 8x8 squares, with a thin orange line where squares meet so
// that the texture's scale reads at a glance.
RgbaImage checker() {
    // 64 texels square, so the texture holds eight squares each way.
    RgbaImage image;
    image.width = image.height = 64;
    image.pixels.resize(64 * 64 * 4);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &image.pixels[(y * 64 + x) * 4];
            // A square is light when its column and row indices sum to even. For example, (9, 9)
            // is in square (1, 1), sum 2, so it is light at (200, 200, 205).
            const bool light = ((x / 8) + (y / 8)) % 2 == 0;
            // Rows and columns 0 and 32 form the orange lines. Each is one texel wide, so a tiled
            // texture shows a line every 32 texels.
            const bool edge = x % 32 == 0 || y % 32 == 0;
            p[0] = edge ? 240 : light ? 200 : 90;
            p[1] = edge ? 140 : light ? 200 : 95;
            p[2] = edge ? 40 : light ? 205 : 110;
            p[3] = 255;
        }
    }
    return image;
}

// The rotations are unit quaternions about y: (sin 15°, cos 15°) for the stand's 30°, -45° for the
// second cube, and 30° for the glass. The ball node at y 0.5 plus its 0.45 pivot, the ball's
// radius, sets the ball's bottom on the stand's top.
const char kScene[] = R"(<?xml version="1.0"?>
<!-- Written by korvtool content. Left-handed: x right, y up, z away from the
     default camera. -->
<scene>
  <ambient r="0.25" g="0.25" b="0.3"/>
  <object mesh="sample-floor.mesh"/>
  <!-- A stand turned by 30 degrees about y, carrying a ball. The ball's pivot
       lifts the mesh so that it rests on the stand's top; anything nested in
       the ball would follow the ball's node, not its pivot. -->
  <object mesh="sample-cube.mesh">
    <position x="-1.2" y="0.5" z="0.3"/>
    <rotation x="0" y="0.258819" z="0" w="0.965926"/>
    <object mesh="sample-ball.mesh">
      <position y="0.5"/>
      <pivot><position y="0.45"/></pivot>
    </object>
  </object>
  <object mesh="sample-cube.mesh">
    <position x="1.3" y="0.35" z="0.8"/>
    <rotation x="0" y="-0.382683" z="0" w="0.923880"/>
    <scale x="0.7" y="0.7" z="0.7"/>
  </object>
  <!-- A pane of tinted glass in front of both, drawn after everything opaque. -->
  <object mesh="sample-glass.mesh">
    <position x="0.2" y="0.8" z="-1.1"/>
    <rotation x="0" y="0.130526" z="0" w="0.991445"/>
  </object>
  <!-- A warm key light high on the left, and a blue lamp that carries its own light. -->
  <light>
    <position x="-3" y="4" z="-3"/>
    <diffuse r="1" g="0.92" b="0.8"/>
    <ambient r="0.05" g="0.05" b="0.05"/>
  </light>
  <object mesh="sample-lamp.mesh">
    <position x="2.2" y="1.8" z="-0.8"/>
    <light>
      <diffuse r="0.35" g="0.5" b="1"/>
      <ambient r="0" g="0" b="0"/>
    </light>
  </object>
</scene>
)";

}  // namespace

// Each mesh has one part, named after the material file it uses; those names must match the
// entries in the list below.
std::vector<ContentFile> content_sample_scene() {
    MeshBuilder floor, cube, ball, glass, lamp;
    // The floor's last argument, 4.0, is the same as its size of 4, unlike the glass quad, which
    // passes none.
    floor.part("sample-floor.xml").quad({0, 0, 0}, {0, 1, 0}, {4, 0, 0}, {0, 0, 4}, 4.0f);
    cube.part("sample-cube.xml").box({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    // The lamp sphere uses half the ball's two counts, 8 and 16 against 16 and 32.
    ball.part("sample-ball.xml").sphere({0, 0, 0}, 0.45f, 16, 32);
    glass.part("sample-glass.xml").quad({0, 0, 0}, {0, 0, -1}, {0.9f, 0, 0}, {0, 0.8f, 0});
    lamp.part("sample-lamp.xml").sphere({0, 0, 0}, 0.15f, 8, 16);

    // Names are relative to data/ and must match what the scene and materials refer to: the mesh
    // attributes, the part names and the checker texture. The glass is the only material with
    // alpha below 1 and a blend mode, and the lamp's only non-zero colour is its emissive.
    return {
        {"sample.scene.xml", bytes_of(kScene)},
        {"sample-floor.mesh", mesh_bytes(floor)},
        {"sample-cube.mesh", mesh_bytes(cube)},
        {"sample-ball.mesh", mesh_bytes(ball)},
        {"sample-glass.mesh", mesh_bytes(glass)},
        {"sample-lamp.mesh", mesh_bytes(lamp)},
        {"sample-checker.png", content_png(checker())},
        {"sample-floor.xml", bytes_of("<material>\n  <diffuse r=\"1\" g=\"1\" b=\"1\"/>\n"
                                      "  <ambient r=\"1\" g=\"1\" b=\"1\"/>\n"
                                      "  <texture file=\"sample-checker.png\"/>\n</material>\n")},
        {"sample-cube.xml", bytes_of("<material>\n  <diffuse r=\"0.9\" g=\"0.55\" b=\"0.2\"/>\n"
                                     "  <ambient r=\"0.9\" g=\"0.55\" b=\"0.2\"/>\n"
                                     "  <texture file=\"sample-checker.png\"/>\n</material>\n")},
        {"sample-ball.xml", bytes_of("<material>\n  <diffuse r=\"0.85\" g=\"0.1\" b=\"0.15\"/>\n"
                                     "  <ambient r=\"0.85\" g=\"0.1\" b=\"0.15\"/>\n"
                                     "  <specular r=\"1\" g=\"1\" b=\"1\" shinyness=\"0.5\" power=\"20\"/>\n"
                                     "</material>\n")},
        {"sample-glass.xml", bytes_of("<material>\n  <diffuse r=\"0.3\" g=\"0.7\" b=\"1\" a=\"0.4\"/>\n"
                                      "  <ambient r=\"0.3\" g=\"0.7\" b=\"1\"/>\n"
                                      "  <blend srcblend=\"srcalpha\" dstblend=\"invsrcalpha\"/>\n"
                                      "  <zbuffer mode=\"true\" test=\"false\"/>\n"
                                      "  <cull mode=\"none\"/>\n</material>\n")},
        {"sample-lamp.xml", bytes_of("<material>\n  <emissive r=\"0.6\" g=\"0.75\" b=\"1\"/>\n"
                                     "  <diffuse r=\"0\" g=\"0\" b=\"0\"/>\n  <ambient r=\"0\" g=\"0\" b=\"0\"/>\n"
                                     "</material>\n")},
    };
}
