// korvtool mesh import on models the tests write themselves: an OBJ with its
// MTL and textures, a glTF with a node hierarchy and an embedded picture, a
// model past the vertex limit, and models and paths that cannot be imported.
// The results are read back by the engine's own loaders.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "render/device.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "tests/support/korvtool_run.h"
#include "tests/support/picture_bytes.h"
#include "tests/support/resource_files.h"
#include "tests/support/scratch_data_dir.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) names.insert(entry.path().filename().string());
    return names;
}

std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// Two squares of a unit cube's faces, counter-clockwise seen from outside as
// OBJ has it: the one at z = +1 red and see-through, the one at x = +1 with a
// PNG texture, and a triangle at y = +1 with a BMP texture.
const char kObj[] =
    "mtllib box.mtl\n"
    "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\nv 1 -1 -1\nv 1 1 -1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 1\nvn 1 0 0\nvn 0 1 0\n"
    "usemtl Glass\nf 1/1/1 2/2/1 3/3/1 4/4/1\n"
    "usemtl Painted\nf 2/1/2 5/2/2 6/3/2 3/4/2\n"
    "usemtl Wood\nf 4/1/3 3/2/3 6/3/3\n";
const char kMtl[] =
    "newmtl Glass\nKd 1 0 0\nKa 0.5 0 0\nd 0.25\n"
    "newmtl Painted\nKd 0.5 0.5 0.5\nmap_Kd pictures/paint.png\n"
    "newmtl Wood\nKd 1 1 1\nKe 0.1 0.2 0.3\nmap_Kd wood.bmp\n";

class MeshImport : public testing::Test {
protected:
    void SetUp() override {
        if (!tool.available()) GTEST_SKIP() << "korvtool is not built";
        g_device = create_recording_device();
    }
    void TearDown() override {
        if (g_device) g_device->Release();
        g_device = nullptr;
    }
    // Imports into the scratch data directory (the working directory).
    int import(const std::string& args) { return tool.run("mesh import " + args + " -C " + KorvtoolRun::quoted(work.path())); }
    fs::path model(const std::string& name) const { return tool.dir / name; }

    KorvtoolRun tool;
    ScratchDataDir work;
};

TEST_F(MeshImport, ObjWithMaterialsAndTexturesReadsBackThroughTheLoaders) {
    TestPicture paint(4, 2, 0x336699FFu);
    paint.set(0, 0, 0xFF0000FFu);
    const std::string paint_png = encode_png(paint);
    write(model("box.obj"), kObj);
    write(model("box.mtl"), kMtl);
    write(model("pictures/paint.png"), paint_png);
    write(model("wood.bmp"), bmp_picture(2, 2, 200, 150, 100));

    ASSERT_EQ(import(KorvtoolRun::quoted(model("box.obj"))), 0) << tool.err;
    EXPECT_NE(tool.out.find("11 vertices, 5 triangles in 1 mesh, 3 materials, 2 textures"), std::string::npos)
        << tool.out;
    const fs::path data = fs::path(work.path()) / "data";
    EXPECT_EQ(files_in(data), (std::set<std::string>{"box.mesh", "box-Glass.xml", "box-Painted.xml", "box-Wood.xml",
                                                     "box-paint.png", "box-wood.png", "box.scene.xml"}));
    EXPECT_TRUE(KorvtoolRun::slurp(data / "box-paint.png") == paint_png) << "a PNG is copied as it is";
    EXPECT_EQ(KorvtoolRun::slurp(data / "box-wood.png").substr(1, 3), "PNG") << "a BMP is converted";

    const std::string glass = KorvtoolRun::slurp(data / "box-Glass.xml");
    EXPECT_NE(glass.find("<diffuse r=\"1\" g=\"0\" b=\"0\" a=\"0.25\"/>"), std::string::npos) << glass;
    EXPECT_NE(glass.find("<ambient r=\"0.5\" g=\"0\" b=\"0\""), std::string::npos) << glass;
    EXPECT_NE(glass.find("srcblend=\"srcalpha\" dstblend=\"invsrcalpha\""), std::string::npos) << glass;
    EXPECT_EQ(KorvtoolRun::slurp(data / "box-Painted.xml").find("blend"), std::string::npos) << "opaque";

    SceneCache scenes;
    Scene* scene = scenes.get("box.scene.xml");
    ASSERT_EQ(scene->objects.size(), 1u);
    EXPECT_EQ(scene->lights.size(), 1u);
    Mesh& mesh = *scene->objects[0]->mesh;
    ASSERT_EQ(mesh.vertices.size(), 11u);
    ASSERT_EQ(mesh.parts.size(), 3u);
    EXPECT_EQ(mesh.parts[0].indices.size(), 6u);
    EXPECT_EQ(mesh.parts[2].indices.size(), 3u);
    const Material& wood = *mesh.parts[2].material;
    ASSERT_NE(wood.texture, nullptr);
    EXPECT_FLOAT_EQ(wood.emissive.b, 0.3f);
    EXPECT_NE(mesh.parts[1].material->texture, nullptr);
    EXPECT_EQ(mesh.parts[0].material->srcblend, int32_t(D3DBLEND_SRCALPHA));

    // Turned left-handed: the face at z = +1 is now at z = -1 facing -z, and
    // seen from there (x right, y up) its corners run clockwise.
    const std::vector<uint16_t>& face = mesh.parts[0].indices;
    const MeshVertex &a = mesh.vertices[face[0]], &b = mesh.vertices[face[1]], &c = mesh.vertices[face[2]];
    EXPECT_FLOAT_EQ(a.z, -1);
    EXPECT_FLOAT_EQ(a.nz, -1);
    const float turn = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    EXPECT_LT(turn, 0) << "clockwise on screen";
    // Texture v runs from the top: the OBJ's v = 0 (bottom) corners read 1.
    for (uint16_t i : face) {
        if (mesh.vertices[i].y < 0) {
            EXPECT_FLOAT_EQ(mesh.vertices[i].v, 1.0f);
        }
    }

    // And the tool's own reader agrees.
    ASSERT_EQ(tool.run("inspect mesh box.mesh -C " + KorvtoolRun::quoted(work.path())), 0) << tool.err;
    EXPECT_NE(tool.out.find("\"vertex_count\": 11"), std::string::npos) << tool.out;
}

TEST_F(MeshImport, GltfHierarchyIsMergedWithItsTransformsScaledAndNamed) {
    // One triangle used by two nodes: the second a child of a node moved by 10
    // along x. Positions and the embedded picture are data URIs.
    std::string positions;
    for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) positions.append(reinterpret_cast<const char*>(&f), 4);
    const std::string picture = encode_png(TestPicture(2, 2, 0x00FF00FFu));
    const std::string gltf =
        R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0, 1]}],
  "nodes": [{"mesh": 0}, {"translation": [10, 0, 0], "children": [2]}, {"mesh": 0, "scale": [1, 2, 1]}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "material": 0}]}],
  "materials": [{"name": "leaf green", "pbrMetallicRoughness": {"baseColorFactor": [0.5, 1, 0.5, 1],
                 "baseColorTexture": {"index": 0}}}],
  "textures": [{"source": 0}],
  "images": [{"uri": "data:image/png;base64,)" + base64(picture) + R"("}],
  "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64,)" + base64(positions) + R"("}],
  "bufferViews": [{"buffer": 0, "byteLength": 36}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                 "min": [0, 0, 0], "max": [1, 1, 0]}]})";
    write(model("tree.gltf"), gltf);

    ASSERT_EQ(import(KorvtoolRun::quoted(model("tree.gltf")) + " --name plant --scale 2"), 0) << tool.err;
    const fs::path data = fs::path(work.path()) / "data";
    const std::set<std::string> files = files_in(data);
    EXPECT_TRUE(files.count("plant.mesh") && files.count("plant-leaf_green.xml") && files.count("plant.scene.xml"))
        << tool.out;
    MeshCache meshes;
    Mesh& mesh = *meshes.get("plant.mesh");
    ASSERT_EQ(mesh.vertices.size(), 6u);
    ASSERT_EQ(mesh.parts.size(), 1u);
    EXPECT_EQ(mesh.parts[0].indices.size(), 6u);
    float largest_x = 0, largest_y = 0;
    for (const MeshVertex& v : mesh.vertices) {
        largest_x = std::max(largest_x, v.x), largest_y = std::max(largest_y, v.y);
        EXPECT_NEAR(std::fabs(v.nz), 1.0f, 1e-5f) << "a made normal, across the flat triangle";
    }
    EXPECT_FLOAT_EQ(largest_x, 22.0f);  // (10 + 1) * 2: the parent's move, then the scale
    EXPECT_FLOAT_EQ(largest_y, 4.0f);   // the child's own scale of 2, times 2
    const Material& material = *mesh.parts[0].material;
    EXPECT_FLOAT_EQ(material.diffuse.r, 0.5f);
    ASSERT_NE(material.texture, nullptr) << "the embedded picture came out as a file";
}

TEST_F(MeshImport, PastTheVertexLimitSplitsOrFailsNamingTheLimit) {
    // 70,002 vertices, none shared: three per triangle.
    std::string obj;
    const int triangles = 23334;
    for (int t = 0; t < triangles; ++t) {
        const float x = float(t % 200), y = float(t / 200);
        obj += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
        obj += "v " + std::to_string(x + 0.5f) + " " + std::to_string(y) + " 0\n";
        obj += "v " + std::to_string(x) + " " + std::to_string(y + 0.5f) + " 0\n";
    }
    for (int t = 0; t < triangles; ++t)
        obj += "f " + std::to_string(3 * t + 1) + " " + std::to_string(3 * t + 2) + " " + std::to_string(3 * t + 3) + "\n";
    write(model("big.obj"), obj);

    EXPECT_EQ(import(KorvtoolRun::quoted(model("big.obj")) + " --no-split"), 1);
    EXPECT_NE(tool.err.find("65,536"), std::string::npos) << tool.err;
    EXPECT_NE(tool.err.find("70002 vertices"), std::string::npos) << tool.err;
    EXPECT_TRUE(files_in(fs::path(work.path()) / "data").empty());

    ASSERT_EQ(import(KorvtoolRun::quoted(model("big.obj"))), 0) << tool.err;
    SceneCache scenes;
    Scene* scene = scenes.get("big.scene.xml");
    ASSERT_EQ(scene->objects.size(), 2u);
    size_t vertices = 0, indices = 0;
    for (const auto& object : scene->objects) {
        EXPECT_LE(object->mesh->vertices.size(), 65536u);
        vertices += object->mesh->vertices.size();
        for (const MeshPart& part : object->mesh->parts) indices += part.indices.size();
    }
    EXPECT_EQ(vertices, 70002u);
    EXPECT_EQ(indices, 70002u);
    EXPECT_TRUE(files_in(fs::path(work.path()) / "data").count("big-2.mesh"));
    EXPECT_FALSE(files_in(fs::path(work.path()) / "data").count("big.mesh"));
}

TEST_F(MeshImport, ErrorsSayWhatAndLeaveNothingBehind) {
    write(model("broken.gltf"), "{\"asset\": {\"version\": \"2.0\"}, \"meshes\": [ {");
    write(model("lines.obj"), "v 0 0 0\nv 1 0 0\nl 1 2\n");
    write(model("lost.obj"), "mtllib lost.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl M\nf 1 2 3\n");
    write(model("lost.mtl"), "newmtl M\nmap_Kd nowhere.png\n");
    write(model("badpic.obj"), "mtllib badpic.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl M\nf 1 2 3\n");
    write(model("badpic.mtl"), "newmtl M\nmap_Kd bad.jpg\n");
    write(model("bad.jpg"), "not a picture at all");
    write(model("fine.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    struct Case {
        const char* what;
        std::string args;
        int code;
        const char* says;
    } cases[] = {
        {"a model that does not parse", KorvtoolRun::quoted(model("broken.gltf")), 1, "cannot read"},
        {"a path that does not exist", KorvtoolRun::quoted(model("missing.obj")), 1, "cannot read"},
        {"a model of lines only", KorvtoolRun::quoted(model("lines.obj")), 1, "no triangles"},
        {"a texture that is not there", KorvtoolRun::quoted(model("lost.obj")), 1, "nowhere.png"},
        {"a texture that is no picture", KorvtoolRun::quoted(model("badpic.obj")), 1, "bad.jpg"},
        {"a scale of zero", KorvtoolRun::quoted(model("fine.obj")) + " --scale 0", 2, "--scale"},
        {"a name with a slash", KorvtoolRun::quoted(model("fine.obj")) + " --name a/b", 1, "a/b"},
        {"no model", "", 2, "no model"},
        {"an unknown option", KorvtoolRun::quoted(model("fine.obj")) + " --fast", 2, "--fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(import(c.args), c.code);
        EXPECT_NE(tool.err.find(c.says), std::string::npos) << tool.err;
        EXPECT_TRUE(files_in(fs::path(work.path()) / "data").empty()) << "nothing is left behind";
    }

    // A data directory that cannot be written: nothing half-written either.
    write(fs::path(work.path()) / "blocked" / "data", "a file where the directory should be");
    EXPECT_EQ(tool.run("mesh import " + KorvtoolRun::quoted(model("fine.obj")) + " -C " +
                       KorvtoolRun::quoted(fs::path(work.path()) / "blocked")),
              1);
    EXPECT_NE(tool.err.find("blocked"), std::string::npos) << tool.err;
    EXPECT_EQ(tool.run("mesh --help"), 0);
    EXPECT_NE(tool.out.find("65,536"), std::string::npos) << "the help says what happens past the limit";
}

}  // namespace
