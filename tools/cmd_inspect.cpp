// korvtool inspect: loads one resource exactly as the program would and prints
// what was loaded as one JSON document.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "material/material.h"
#include "render/device.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "tools/commands.h"
#include "tools/sha256.h"

namespace {

// Printed only by --help or -h; a loader failure goes to standard error instead.
const char kUsage[] =
    "usage: korvtool inspect KIND NAME [-C DIR]\n"
    "\n"
    "Loads NAME through a fresh set of caches, as the program does (the archive\n"
    "\"gorvex.yo\" first, then the data/ directory), and prints what was loaded as\n"
    "one JSON document. KIND is one of texture, material, mesh, scene.\n"
    "\n"
    "  -C DIR   look for the archive and data/ in DIR instead of the working directory\n"
    "  --help   this text\n"
    "\n"
    "On failure the loader's text goes to standard error and the exit code is 1.\n";

// Shortest text that reads back to the same 32-bit float.
std::string number(float value) {
    if (!std::isfinite(value)) return "null";  // JSON has no infinities or NaN
    char text[32];
    // Tries 6, 7, 8, then 9 significant digits and stops at the first that reads back exactly; for
    // 0.1f, "%.6g" already gives "0.1", which strtof returns as the same float, so the loop ends
    // at 6. Nine digits always suffice for a 32-bit float, so the last pass leaves an exact text.
    for (int digits = 6; digits <= 9; ++digits) {
        // %g takes a double; widening the float does not change its value.
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Reading as unsigned char keeps bytes from 0x80 up out of the c < 0x20 branch.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Joins count values as a JSON array, e.g. {1, 0.5} gives "[1, 0.5]"; a non-finite value becomes
// null.
std::string floats(const float* values, int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? ", " : "") + number(values[i]);
    return out + "]";
}

std::string color(const Color& c) {
    const float v[4] = {c.r, c.g, c.b, c.a};
    return floats(v, 4);
}

std::string vec3(const Vec3& v) {
    const float f[3] = {v.x, v.y, v.z};
    return floats(f, 3);
}

std::string boolean(bool b) { return b ? "true" : "false"; }

// The name a resource was requested under, from its type's registry.
template <typename T>
std::string name_of(const T* resource) {
    if (!resource) return "null";
    // A linear search over every registered name; the first name whose pointer matches is
    // returned, and a pointer missing from the registry prints null, like a null one.
    for (const auto& [name, r] : ResourceRegistry<T>::instance().names)
        if (r == resource) return quoted(name);
    return "null";
}

std::string inspect_texture(const std::string& name) {
    // Each inspector builds its own cache on the stack, so nothing loaded by one call is reused
    // and the cache is gone before run_inspect releases the device.
    TextureCache textures;
    const DeviceTexture& t = *textures.get(name)->texture;
    // levels is the device texture's level count; any format other than A8R8G8B8 is printed as
    // "X8R8G8B8".
    return "{\"width\": " + std::to_string(t.width()) + ", \"height\": " + std::to_string(t.height()) +
           ", \"levels\": " + std::to_string(t.GetLevelCount()) + ", \"format\": " +
           (t.format() == D3DFMT_A8R8G8B8 ? "\"A8R8G8B8\"" : "\"X8R8G8B8\"") + "}";
}

std::string inspect_material(const std::string& name) {
    MaterialCache materials;
    const Material& m = *materials.get(name);
    // Texture and envmap appear as the names they were registered under, not as their contents.
    return "{\"emissive\": " + color(m.emissive) + ", \"ambient\": " + color(m.ambient) +
           ", \"diffuse\": " + color(m.diffuse) + ", \"specular\": " + color(m.specular) +
           ", \"power\": " + number(m.power) + ", \"shinyness\": " + number(m.shinyness) +
           ", \"texture\": " + name_of(m.texture) + ", \"envmap\": " + name_of(m.envmap) +
           ", \"lit\": " + boolean(m.lit) + ", \"zbuffer_mode\": " + std::to_string(m.zbuffer_mode) +
           ", \"zbuffer_write\": " + boolean(m.zbuffer_write) + ", \"cull_mode\": " + std::to_string(m.cull_mode) +
           ", \"srcblend\": " + std::to_string(m.srcblend) + ", \"dstblend\": " + std::to_string(m.dstblend) + "}";
}

std::string inspect_mesh(const std::string& name) {
    MeshCache meshes;
    const Mesh& mesh = *meshes.get(name);
    // Vertices are summarised by count and a SHA-256 of their raw bytes, count ×
    // sizeof(MeshVertex), while each part's indices are listed in full.
    std::string out = "{\"centre\": " + vec3(mesh.centre) +
                      ", \"vertex_count\": " + std::to_string(mesh.vertices.size()) + ", \"vertices_sha256\": \"" +
                      sha256_hex(mesh.vertices.data(), mesh.vertices.size() * sizeof(MeshVertex)) +
                      "\", \"parts\": [";
    for (size_t i = 0; i < mesh.parts.size(); ++i) {
        const MeshPart& part = mesh.parts[i];
        // Each part names its material through the registry and lists its indices in their stored
        // order.
        out += (i ? ", " : "") + std::string("{\"material\": ") + name_of(part.material) + ", \"indices\": [";
        for (size_t k = 0; k < part.indices.size(); ++k) out += (k ? ", " : "") + std::to_string(part.indices[k]);
        out += "]}";
    }
    return out + "]}";
}

// The fields shared by objects and lights; a parent that is null or not among this scene's objects
// and lights prints as null.
std::string placement(const SceneNode& node, const std::map<const SceneNode*, std::string>& labels) {
    auto parent = labels.find(node.parent);
    const Transform& t = node.transform;
    // The rotation is written in the order x, y, z, w.
    const float rotation[4] = {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w};
    return "\"parent\": " + (parent == labels.end() ? std::string("null") : quoted(parent->second)) +
           ", \"position\": " + vec3(t.position) + ", \"rotation\": " + floats(rotation, 4) +
           ", \"scale\": " + vec3(t.scale);
}

std::string inspect_scene(const std::string& name) {
    SceneCache scenes;
    const Scene& scene = *scenes.get(name);
    std::map<const SceneNode*, std::string> labels;
    // Labels are positional, such as "object 0" or "light 1", and share one map keyed by node
    // address, so a node of either kind can name the other kind as parent.
    for (size_t i = 0; i < scene.objects.size(); ++i) labels[scene.objects[i].get()] = "object " + std::to_string(i);
    for (size_t i = 0; i < scene.lights.size(); ++i) labels[scene.lights[i].get()] = "light " + std::to_string(i);

    std::string out = "{\"ambient\": " + color(scene.ambient) + ", \"objects\": [";
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const MeshNode& node = *scene.objects[i];
        out += (i ? ", " : "") + std::string("{\"mesh\": ") + name_of(node.mesh) + ", " + placement(node, labels) +
               ", \"pivot\": " + floats(&node.pivot.m[0][0], 16) + "}";
    }
    out += "], \"lights\": [";
    for (size_t i = 0; i < scene.lights.size(); ++i) {
        const LightNode& node = *scene.lights[i];
        out += (i ? ", " : "") + std::string("{") + placement(node, labels) + ", \"ambient\": " +
               color(node.ambient) + ", \"diffuse\": " + color(node.diffuse) + ", \"specular\": " +
               color(node.specular) + "}";
    }
    return out + "]}";
}

using Inspector = std::string (*)(const std::string& name);

// Maps the KIND word to its inspector; case matters, and an unknown word gives null, which
// run_inspect turns into a usage error.
Inspector inspector_for(const char* kind) {
    if (!std::strcmp(kind, "texture")) return inspect_texture;
    if (!std::strcmp(kind, "material")) return inspect_material;
    if (!std::strcmp(kind, "mesh")) return inspect_mesh;
    if (!std::strcmp(kind, "scene")) return inspect_scene;
    return nullptr;
}

// Arguments are checked and the data directory chosen before the device exists, so a usage error
// never creates it.
int run_inspect(int argc, char** argv) {
    const char* positional[2] = {nullptr, nullptr};
    int positional_count = 0;
    const char* directory = nullptr;
    // Help counts only if it comes before any usage error: "inspect a b c --help" stops at "too
    // many arguments" first.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // -C may stand anywhere; given twice, the last one counts.
        if (!std::strcmp(argv[i], "-C")) {
            if (++i == argc) return usage_error("inspect", "-C needs a directory");
            directory = argv[i];
        } else if (positional_count < 2) {
            positional[positional_count++] = argv[i];
        } else {
            return usage_error("inspect", "too many arguments");
        }
    }
    if (positional_count < 2) return usage_error("inspect", "KIND and NAME are required");
    Inspector inspect = inspector_for(positional[0]);
    if (!inspect) return usage_error("inspect", "KIND must be texture, material, mesh or scene");
    // A directory that use_data_dir rejects gives exit 1.
    if (directory && !use_data_dir("inspect", directory)) return 1;

    // Texture loading needs a device; the recording one has no window and no GL.
    g_device = create_recording_device();
    // status stays 0 only if the inspector returns without throwing a Failure.
    int status = 0;
    std::string document;
    try {
        document = inspect(positional[1]);  // the caches are gone before the device
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.text.c_str());
        status = 1;
    }
    // The device is released on both paths, after the inspector's caches are already gone.
    g_device->Release();
    g_device = nullptr;
    // The document is printed only after the release and only on success, so a failed load writes
    // nothing to standard output.
    if (status == 0) std::printf("%s\n", document.c_str());
    return status;
}

// The static KorvCommand ties "inspect" and its description to run_inspect.
const KorvCommand kInspect("inspect", "print a texture, material, mesh or scene as the program loads it (JSON)",
                           run_inspect);

}  // namespace
