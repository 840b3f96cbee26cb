// Shader sources of the GL backend.
//
// Matrices arrive exactly as the device keeps them (row by row, row vectors on
// the left); read by GLSL as column-major they are the transposes, so
// `M * v` in GLSL computes the device's `v * M`.
//
// One source serves GLSL 3.30 core and GLSL ES 3.00: only the first lines
// differ (the version, and ES's precision defaults, set to the full 32 bits
// that desktop GL always uses).
#include "render/gl_program.h"

#include <cstring>
#include <vector>

namespace {

// Desktop GLSL 3.30 core needs only the version line, because its float and int types are already
// full 32-bit precision.
const char* const kDesktopPrelude = "#version 330 core\n";
// GLSL ES requires the version directive on the very first line. An ES fragment shader has no
// default float precision and would not compile without one, so highp is set for every type both
// shaders use. This keeps ES results equal to desktop ones.
const char* const kEsPrelude =
    "#version 300 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "precision highp sampler2D;\n";

// Every source built below starts with this text, so the version directive always comes first,
// ahead of any constants or body text.
const char* prelude(bool es) { return es ? kEsPrelude : kDesktopPrelude; }

const char* const kFixedVertex = R"GLSL(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
// The vertex colour's bytes in memory order: B G R A, as a D3DCOLOR stores them.
layout(location = 2) in vec4 a_diffuse_bgra;
layout(location = 3) in vec2 a_tc0;
layout(location = 4) in vec2 a_tc1;
layout(location = 5) in vec2 a_tc2;

uniform mat4 u_world, u_view, u_projection;
uniform mat3 u_normal_matrix;
uniform vec2 u_pixel_offset;
// True where GL has no clip control: the shader then turns depth 0..1 into
// GL's -1..1 and the picture upside down, so that the back buffer holds the
// top row first either way.
uniform bool u_clip_in_shader;
uniform bool u_has_normal, u_has_diffuse, u_lighting, u_normalize;
uniform vec4 u_material_diffuse, u_material_ambient, u_material_emissive, u_global_ambient;
uniform int u_diffuse_source, u_ambient_source, u_emissive_source;  // 1: the vertex colour
uniform int u_light_count;
uniform int u_light_type[8];              // 1 point, 2 spot, 3 directional
uniform vec4 u_light_diffuse[8], u_light_ambient[8];
uniform vec4 u_light_position[8];         // camera space
uniform vec4 u_light_direction[8];        // camera space, normalised
uniform vec4 u_light_attenuation[8];      // a0, a1, a2, range
uniform vec4 u_light_spot[8];             // cos(theta/2), cos(phi/2), falloff
uniform int u_tc_generation[3];           // 0 pass-through, 1 normal, 2 position, 3 reflection
uniform int u_tc_transform[3];            // texture transform flags
uniform mat4 u_texture_matrix[3];

out vec4 v_diffuse;
out vec2 v_tc0, v_tc1, v_tc2;

vec2 texcoord(int stage, vec2 given, vec3 position, vec3 normal) {
    vec4 tc;
    int generation = u_tc_generation[stage];
    if (generation == 0) {
        tc = vec4(given, 1.0, 0.0);  // two coordinates: row 2 of the matrix translates
    } else {
        vec3 n = u_has_normal ? normalize(normal) : vec3(0.0);
        vec3 g;
        if (generation == 1) {
            g = n;
        } else if (generation == 2) {
            g = position;
        } else {
            vec3 e = -normalize(position);
            g = 2.0 * dot(e, n) * n - e;
        }
        tc = vec4(g, 1.0);
    }
    if (u_tc_transform[stage] != 0) tc = u_texture_matrix[stage] * tc;
    return tc.xy;
}

vec4 lit_colour(vec3 position, vec3 normal, vec4 vertex_diffuse) {
    bool vertex_colour = u_has_diffuse;
    vec4 md = (u_diffuse_source == 1 && vertex_colour) ? vertex_diffuse : u_material_diffuse;
    vec4 ma = (u_ambient_source == 1 && vertex_colour) ? vertex_diffuse : u_material_ambient;
    vec4 me = (u_emissive_source == 1 && vertex_colour) ? vertex_diffuse : u_material_emissive;
    vec3 ambient = u_global_ambient.rgb;
    vec3 diffuse = vec3(0.0);
    vec3 n = u_has_normal ? normal : vec3(0.0);
    for (int i = 0; i < u_light_count; ++i) {
        vec3 l;
        float factor = 1.0;
        if (u_light_type[i] == 3) {
            l = -u_light_direction[i].xyz;
        } else {
            vec3 d = u_light_position[i].xyz - position;
            float dist = length(d);
            if (dist > u_light_attenuation[i].w) continue;
            l = dist > 0.0 ? d / dist : vec3(0.0, 0.0, 1.0);
            vec3 a = u_light_attenuation[i].xyz;
            float denominator = a.x + a.y * dist + a.z * dist * dist;
            factor = denominator > 0.0 ? 1.0 / denominator : 1.0;
            if (u_light_type[i] == 2) {
                float rho = dot(-l, u_light_direction[i].xyz);
                vec3 spot = u_light_spot[i].xyz;
                if (rho <= spot.y) {
                    factor = 0.0;
                } else if (rho <= spot.x) {
                    float span = spot.x - spot.y;
                    factor *= span > 0.0 ? pow((rho - spot.y) / span, spot.z) : 1.0;
                }
            }
        }
        ambient += factor * u_light_ambient[i].rgb;
        diffuse += factor * max(dot(n, l), 0.0) * u_light_diffuse[i].rgb;
    }
    vec3 colour = me.rgb + ma.rgb * ambient + md.rgb * diffuse;
    return clamp(vec4(colour, md.a), 0.0, 1.0);
}

void main() {
    vec4 vertex_diffuse = a_diffuse_bgra.bgra;
    vec4 camera = u_view * (u_world * vec4(a_position, 1.0));
    vec3 normal = u_normal_matrix * a_normal;
    if (u_normalize && u_has_normal) normal = normalize(normal);
    if (u_lighting)
        v_diffuse = lit_colour(camera.xyz, normal, vertex_diffuse);
    else
        v_diffuse = u_has_diffuse ? vertex_diffuse : vec4(1.0);
    v_tc0 = texcoord(0, a_tc0, camera.xyz, normal);
    v_tc1 = texcoord(1, a_tc1, camera.xyz, normal);
    v_tc2 = texcoord(2, a_tc2, camera.xyz, normal);

    vec4 clip = u_projection * camera;
    // Depth runs 0..1 in Direct3D's clip space, -1..1 in GL's; pixel centres
    // sit on whole coordinates in Direct3D, half a pixel off in GL.
    if (u_clip_in_shader) clip.z = 2.0 * clip.z - clip.w;
    clip.xy += u_pixel_offset * clip.w;
    if (u_clip_in_shader) clip.y = -clip.y;
    gl_Position = clip;
}
)GLSL";

// Preceded by the constants of a FragmentKey: u_stage_count (the stages
// before the first disabled one) and per stage the operations and arguments.
const char* const kFixedFragment = R"GLSL(
in vec4 v_diffuse;
in vec2 v_tc0, v_tc1, v_tc2;
uniform sampler2D u_texture0, u_texture1, u_texture2;
uniform vec4 u_texture_factor;
out vec4 o_colour;

vec4 argument(int a, vec4 current, vec4 texel) {
    int which = a & 15;
    vec4 v;
    if (which == 0) v = v_diffuse;
    else if (which == 1) v = current;
    else if (which == 2) v = texel;
    else if (which == 3) v = u_texture_factor;
    else v = vec4(0.0);  // specular, temporary and constant are not used
    if ((a & 16) != 0) v = vec4(1.0) - v;  // complement
    if ((a & 32) != 0) v = vec4(v.a);      // alpha replicate
    return v;
}

vec4 operation(int op, vec4 a1, vec4 a2) {
    if (op == 3) return a2;                                          // select arg 2
    if (op == 4) return a1 * a2;                                     // modulate
    if (op == 5) return clamp(2.0 * a1 * a2, 0.0, 1.0);              // modulate 2x
    if (op == 6) return clamp(4.0 * a1 * a2, 0.0, 1.0);              // modulate 4x
    if (op == 7) return clamp(a1 + a2, 0.0, 1.0);                    // add
    if (op == 8) return clamp(a1 + a2 - 0.5, 0.0, 1.0);              // add signed
    if (op == 9) return clamp(2.0 * (a1 + a2 - 0.5), 0.0, 1.0);      // add signed 2x
    if (op == 10) return clamp(a1 - a2, 0.0, 1.0);                   // subtract
    return a1;                                                       // select arg 1 and the rest
}

vec4 stage(int i, vec4 current, vec4 texel) {
    vec3 colour = operation(u_color_op[i], argument(u_color_arg1[i], current, texel),
                            argument(u_color_arg2[i], current, texel)).rgb;
    float alpha = current.a;  // a disabled alpha operation passes the alpha on
    if (u_alpha_op[i] != 1)
        alpha = operation(u_alpha_op[i], argument(u_alpha_arg1[i], current, texel),
                          argument(u_alpha_arg2[i], current, texel)).a;
    return vec4(colour, alpha);
}

void main() {
    vec4 current = v_diffuse;
    if (u_stage_count > 0) current = stage(0, current, texture(u_texture0, v_tc0));
    if (u_stage_count > 1) current = stage(1, current, texture(u_texture1, v_tc1));
    if (u_stage_count > 2) current = stage(2, current, texture(u_texture2, v_tc2));
    o_colour = current;
}
)GLSL";

// Draws the back buffer over the viewport; each channel goes through the
// gamma lookup table (256 x 1, one channel per colour).
const char* const kPresentVertex = R"GLSL(
out vec2 v_uv;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    v_uv = vec2(corner.x, 1.0 - corner.y);  // the picture's first stored row is its top
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)GLSL";

// Each picture channel is rounded to an index from 0 to 255; for example 0.5·255+0.5 = 128.0 gives
// index 128. That index is read with texelFetch, so there is no filtering or wrap and the ramp
// must be at least 256 texels wide. Red comes from the ramp's red channel, and likewise for green
// and blue. Alpha is always written as 1.
const char* const kPresentFragment = R"GLSL(
in vec2 v_uv;
uniform sampler2D u_picture;
uniform sampler2D u_ramp;
out vec4 o_colour;
void main() {
    ivec3 i = ivec3(texture(u_picture, v_uv).rgb * 255.0 + 0.5);
    o_colour = vec4(texelFetch(u_ramp, ivec2(i.r, 0), 0).r, texelFetch(u_ramp, ivec2(i.g, 0), 0).g,
                    texelFetch(u_ramp, ivec2(i.b, 0), 0).b, 1.0);
}
)GLSL";

// Writes the FragmentKey as GLSL constant arrays, one per field across the three stages, because
// key.stage is indexed [stage][field]. For example, stage_count 1 with a modulate-texture stage
// yields "const int u_color_op[3] = int[3](4, 0, 0);". The text must sit between the prelude and
// kFixedFragment, since the fragment body uses these names. Being constants, they let the compiler
// fold away the branches that are not taken.
std::string fragment_constants(const FragmentKey& key) {
    std::string text = "const int u_stage_count = " + std::to_string(key.stage_count) + ";\n";
    const char* names[6] = {"u_color_op", "u_color_arg1", "u_color_arg2", "u_alpha_op", "u_alpha_arg1", "u_alpha_arg2"};
    for (int n = 0; n < 6; ++n) {
        text += std::string("const int ") + names[n] + "[3] = int[3](";
        for (int i = 0; i < 3; ++i) text += std::to_string(key.stage[i][n]) + (i < 2 ? ", " : ");\n");
    }
    return text;
}

// Returns the shader name, or 0 on failure with the info log placed in *error when error is
// non-null. The failed shader is deleted, so nothing leaks on the error path.
GLuint compile(GLenum type, const std::string& text, std::string* error) {
    GLuint shader = glCreateShader(type);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // The buffer is zero-filled and one byte longer than the reported length, so data() is a
        // terminated string even when the log is empty and length is 0.
        std::vector<char> log(size_t(length) + 1, 0);
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        if (error) *error = std::string("shader compilation failed: ") + log.data();
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Compiles the vertex shader first, so *error describes the first step that fails. The vertex
// shader is released if the fragment shader fails. Returns 0 on any failure, otherwise the linked
// program.
GLuint link(const std::string& vertex, const std::string& fragment, std::string* error) {
    GLuint vs = compile(GL_VERTEX_SHADER, vertex, error);
    if (!vs) return 0;
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, error);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Deleting the shaders while they are still attached only flags them in GL. They are freed
    // together with the program, so the program owns them from here on.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::vector<char> log(size_t(length) + 1, 0);
        glGetProgramInfoLog(program, length, nullptr, log.data());
        if (error) *error = std::string("shader link failed: ") + log.data();
        // The program is deleted on link failure, so callers never receive a half-built program.
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace

// Orders first by stage count, then byte-wise over the stage table. The byte order need not match
// numeric order of the ints, but it is consistent and equal tables compare equal, which is what an
// ordered key needs. Equal set-ups only match if entries past stage_count are zero.
bool FragmentKey::operator<(const FragmentKey& o) const {
    if (stage_count != o.stage_count) return stage_count < o.stage_count;
    return std::memcmp(stage, o.stage, sizeof stage) < 0;
}

// Builds one program per FragmentKey from a shared vertex source. It then records the uniform
// locations the backend sets while drawing. *out is written only on success, so a failure leaves
// the caller's value untouched.
bool build_fixed_function_program(const FragmentKey& key, bool es, FixedFunctionProgram* out, std::string* error) {
    FixedFunctionProgram p;
    p.program = link(std::string(prelude(es)) + kFixedVertex,
                     std::string(prelude(es)) + fragment_constants(key) + kFixedFragment, error);
    if (!p.program) return false;
    // A uniform the compiler removed as unused yields −1, and GL ignores glUniform calls at
    // location −1. An array's base name gives the location of element 0.
    auto at = [&](const char* name) { return glGetUniformLocation(p.program, name); };
    p.world = at("u_world");
    p.view = at("u_view");
    p.projection = at("u_projection");
    p.normal_matrix = at("u_normal_matrix");
    p.pixel_offset = at("u_pixel_offset");
    p.clip_in_shader = at("u_clip_in_shader");
    p.has_normal = at("u_has_normal");
    p.has_diffuse = at("u_has_diffuse");
    p.lighting = at("u_lighting");
    p.normalize_normals = at("u_normalize");
    p.material_diffuse = at("u_material_diffuse");
    p.material_ambient = at("u_material_ambient");
    p.material_emissive = at("u_material_emissive");
    p.diffuse_source = at("u_diffuse_source");
    p.ambient_source = at("u_ambient_source");
    p.emissive_source = at("u_emissive_source");
    p.global_ambient = at("u_global_ambient");
    p.light_count = at("u_light_count");
    p.light_type = at("u_light_type");
    p.light_diffuse = at("u_light_diffuse");
    p.light_ambient = at("u_light_ambient");
    p.light_position = at("u_light_position");
    p.light_direction = at("u_light_direction");
    p.light_attenuation = at("u_light_attenuation");
    p.light_spot = at("u_light_spot");
    p.tc_generation = at("u_tc_generation");
    p.tc_transform = at("u_tc_transform");
    p.texture_matrix = at("u_texture_matrix");
    p.texture_factor = at("u_texture_factor");
    // glUniform writes to the program currently in use, so the program is bound first. It is still
    // bound when this function returns.
    glUseProgram(p.program);
    // The three samplers are fixed to texture units 0, 1 and 2, matching stages 0 to 2. Drawing
    // code must bind each stage's texture to the unit with the same number.
    glUniform1i(at("u_texture0"), 0);
    glUniform1i(at("u_texture1"), 1);
    glUniform1i(at("u_texture2"), 2);
    *out = p;
    return true;
}

// The present pass takes no vertex attributes: corners come from gl_VertexID (0 to 3 give (0,0),
// (1,0), (0,1) and (1,1)), which fits a four-vertex triangle strip covering the viewport. The
// picture is bound to unit 0 and the gamma ramp to unit 1. Like the function above, this leaves
// the program in use and writes *out only on success.
bool build_present_program(bool es, PresentProgram* out, std::string* error) {
    PresentProgram p;
    p.program = link(std::string(prelude(es)) + kPresentVertex, std::string(prelude(es)) + kPresentFragment, error);
    if (!p.program) return false;
    glUseProgram(p.program);
    glUniform1i(glGetUniformLocation(p.program, "u_picture"), 0);
    glUniform1i(glGetUniformLocation(p.program, "u_ramp"), 1);
    *out = p;
    return true;
}
