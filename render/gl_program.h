// The shader programs of the GL backend: the fixed-function pipeline and the
// presentation pass. Internal to render/gl_*.cpp.
#pragma once

#include "render/gl_api.h"

#include <string>

// Locations of the fixed-function program's uniforms.
struct FixedFunctionProgram {
    GLuint program = 0;
    GLint world = -1, view = -1, projection = -1, normal_matrix = -1, pixel_offset = -1, clip_in_shader = -1;
    GLint has_normal = -1, has_diffuse = -1, lighting = -1, normalize_normals = -1;
    GLint material_diffuse = -1, material_ambient = -1, material_emissive = -1;
    GLint diffuse_source = -1, ambient_source = -1, emissive_source = -1, global_ambient = -1;
    GLint light_count = -1, light_type = -1, light_diffuse = -1, light_ambient = -1, light_position = -1,
          light_direction = -1, light_attenuation = -1, light_spot = -1;
    GLint tc_generation = -1, tc_transform = -1, texture_matrix = -1;
    GLint texture_factor = -1;
};

// The texture-stage set-up a fragment shader is built for: the stages before
// the first disabled one (at most three) with their operations and
// arguments. Baking these in as constants lets the shader compiler drop every
// branch the set-up does not take, which matters on a software rasteriser.
struct FragmentKey {
    int stage_count = 0;
    int stage[3][6] = {};  // colour op, arg1, arg2, alpha op, arg1, arg2; zero past stage_count
    bool operator<(const FragmentKey& o) const;
};

struct PresentProgram {
    GLuint program = 0;
};

// Attribute locations of the fixed-function program.
enum : GLuint { kAttrPosition = 0, kAttrNormal = 1, kAttrDiffuse = 2, kAttrTexcoord0 = 3 };

// `es`: GLSL ES 3.00 for an OpenGL ES 3.0 / WebGL 2 context, GLSL 3.30 core otherwise.
bool build_fixed_function_program(const FragmentKey& key, bool es, FixedFunctionProgram* out, std::string* error);
bool build_present_program(bool es, PresentProgram* out, std::string* error);
