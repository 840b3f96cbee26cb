// korvtool mesh import on models the tests write themselves: an OBJ with its
// MTL and textures, a glTF with a node hierarchy and an embedded picture, a
// model past the vertex limit, and models and paths that cannot be imported:
// hostile models on which the model reader crashes, loops or swallows memory,
// and textures the engine could not use. The results are read back by the
// engine's own loaders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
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
#include "tests/support/sanitized_build.h"
#include "tests/support/scratch_data_dir.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent directories first, so model files can go into subfolders such as pictures/.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Errors are ignored, so a directory that does not exist lists as empty, which the tests read as
// nothing written.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) names.insert(entry.path().filename().string());
    return names;
}

// Standard base64 with '=' padding, each 3 bytes making 4 digits; one byte left over, say 0x41,
// gives n = 0x410000, digits 16 and 16, so the output is QQ==.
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
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// Big-endian, the byte order of PNG header fields; le32 gives the little-endian words the binary
// PLY needs.
std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A square in PLY whose one face is given as text, or in binary with a face
// that claims `count` indices but carries four.
std::string ply_with_face(const std::string& face) {
    // Four corners of a unit square at z = 0; `face` is the whole face line, its count first.
    return "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
           "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n" +
           face + "\n";
}
std::string binary_ply_with_face_count(uint8_t count) {
    std::string ply =
        "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // Twelve floats: the square's four corners as raw 4-byte values.
    for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f}) ply.append(reinterpret_cast<const char*>(&f), 4);
    // The count byte is written as given, but exactly four indices always follow, so a count above
    // 4 sends the reader past the data.
    ply += char(count);
    for (uint32_t i : {0u, 1u, 2u, 3u}) ply += le32(i);
    return ply;
}

// A square in Collada; `array` is the position array's start tag, `indices`
// the contents of its one polygon list.
std::string collada(const std::string& array, const std::string& indices) {
    // The accessor claims 4 points of stride 3. Taking the whole start tag lets a case leave out
    // the array's count, and `indices` fills the two triangles of the square.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <library_geometries><geometry id="g"><mesh>
    <source id="p">)" + array + R"(0 0 0 1 0 0 1 1 0 0 1 0</float_array>
      <technique_common><accessor source="#pa" count="4" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common>
    </source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <polylist count="2"><input semantic="VERTEX" source="#v" offset="0"/>
      <vcount>3 3</vcount><p>)" + indices + R"(</p></polylist>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="s"><node id="n"><instance_geometry url="#g"/></node></visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";
}

// The bit-at-a-time reflected CRC-32 that PNG uses: start from all ones, fold in each byte, invert
// at the end.
uint32_t crc32_of(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// `png` with the width and height in its header changed (and the header's
// checksum made to match).
std::string png_claiming(std::string png, uint32_t width, uint32_t height) {
    // After the 8-byte signature come IHDR's length at 8 and its type at 12, then width and height
    // at 16 and 20.
    png.replace(16, 8, be32(width) + be32(height));
    // The chunk's CRC covers its type and 13 data bytes, 17 bytes from offset 12, and is stored
    // right after them at 29.
    png.replace(29, 4, be32(crc32_of(png.substr(12, 17))));
    return png;
}

// Three faces over six positions, each face with one normal: a Glass quad, a Painted quad and a
// Wood triangle. A corner shared with a different normal is a separate vertex, so the import makes
// 4 + 4 + 3 = 11 vertices and 2 + 2 + 1 = 5 triangles.
const char kObj[] =
    "mtllib box.mtl\n"
    "v -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\nv 1 -1 -1\nv 1 1 -1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 1\nvn 1 0 0\nvn 0 1 0\n"
    "usemtl Glass\nf 1/1/1 2/2/1 3/3/1 4/4/1\n"
    "usemtl Painted\nf 2/1/2 5/2/2 6/3/2 3/4/2\n"
    "usemtl Wood\nf 4/1/3 3/2/3 6/3/3\n";
// Glass's d 0.25 is its opacity, expected as diffuse alpha with blending; Painted's texture sits
// in a subfolder; Wood adds an emissive colour and a BMP texture.
const char kMtl[] =
    "newmtl Glass\nKd 1 0 0\nKa 0.5 0 0\nd 0.25\n"
    "newmtl Painted\nKd 0.5 0.5 0.5\nmap_Kd pictures/paint.png\n"
    "newmtl Wood\nKd 1 1 1\nKe 0.1 0.2 0.3\nmap_Kd wood.bmp\n";

class MeshImport : public testing::Test {
protected:
    void SetUp() override {
        // Every test needs the built tool; without it the test is skipped before any device
        // exists.
        if (!tool.available()) GTEST_SKIP() << "korvtool is not built";
        // The results are read back through the engine's loaders with this recording device in
        // place.
        g_device = create_recording_device();
    }
    void TearDown() override {
        // SetUp may have skipped before creating a device, so it is checked here.
        if (g_device) g_device->Release();
        g_device = nullptr;
    }
    // Imports into the scratch data directory.
    int import(const std::string& args) { return tool.run("mesh import " + args + " -C " + KorvtoolRun::quoted(work.path())); }
    // Source models live in the tool's own directory, apart from the data directory the import
    // writes.
    fs::path model(const std::string& name) const { return tool.dir / name; }

    KorvtoolRun tool;
    ScratchDataDir work;
};

TEST_F(MeshImport, ObjWithMaterialsAndTexturesReadsBackThroughTheLoaders) {
    // A 4 x 2 picture with one pixel changed, encoded once so its exact bytes can be compared
    // after import.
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
    // Every output takes the model's name as a prefix: one mesh, one file per material, each
    // texture renamed by its base name, and a scene.
    EXPECT_EQ(files_in(data), (std::set<std::string>{"box.mesh", "box-Glass.xml", "box-Painted.xml", "box-Wood.xml",
                                                     "box-paint.png", "box-wood.png", "box.scene.xml"}));
    EXPECT_TRUE(KorvtoolRun::slurp(data / "box-paint.png") == paint_png) << "a PNG is copied as it is";
    // Bytes 1 to 3 of every PNG signature spell PNG.
    EXPECT_EQ(KorvtoolRun::slurp(data / "box-wood.png").substr(1, 3), "PNG") << "a BMP is converted";

    const std::string glass = KorvtoolRun::slurp(data / "box-Glass.xml");
    EXPECT_NE(glass.find("<diffuse r=\"1\" g=\"0\" b=\"0\" a=\"0.25\"/>"), std::string::npos) << glass;
    EXPECT_NE(glass.find("<ambient r=\"0.5\" g=\"0\" b=\"0\""), std::string::npos) << glass;
    EXPECT_NE(glass.find("srcblend=\"srcalpha\" dstblend=\"invsrcalpha\""), std::string::npos) << glass;
    // Painted is opaque, so its file has no blend element at all.
    EXPECT_EQ(KorvtoolRun::slurp(data / "box-Painted.xml").find("blend"), std::string::npos) << "opaque";

    SceneCache scenes;
    Scene* scene = scenes.get("box.scene.xml");
    ASSERT_EQ(scene->objects.size(), 1u);
    // The OBJ has no light, so this one comes from the import.
    EXPECT_EQ(scene->lights.size(), 1u);
    Mesh& mesh = *scene->objects[0]->mesh;
    ASSERT_EQ(mesh.vertices.size(), 11u);
    ASSERT_EQ(mesh.parts.size(), 3u);
    // Glass's quad became two triangles with six indices; Wood's triangle keeps its three.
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
    // The z part of the cross product of ab and ac: negative means clockwise with x to the right
    // and y up.
    const float turn = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    EXPECT_LT(turn, 0) << "clockwise on screen";
    // Texture v runs from the top: the OBJ's v = 0 (bottom) corners read 1.
    for (uint16_t i : face) {
        // The Glass corners at y = -1 carry OBJ v = 0, and the flip turns those into 1.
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
    // Three vertices of three 4-byte floats fill the 36 bytes the buffer declares; componentType
    // 5126 is glTF's float.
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

    // --name replaces the model's base name in every output, and --scale multiplies positions
    // after the node transforms.
    ASSERT_EQ(import(KorvtoolRun::quoted(model("tree.gltf")) + " --name plant --scale 2"), 0) << tool.err;
    const fs::path data = fs::path(work.path()) / "data";
    const std::set<std::string> files = files_in(data);
    // The space in the material's name becomes an underscore in its file name.
    EXPECT_TRUE(files.count("plant.mesh") && files.count("plant-leaf_green.xml") && files.count("plant.scene.xml"))
        << tool.out;
    MeshCache meshes;
    Mesh& mesh = *meshes.get("plant.mesh");
    // The one triangle used by two nodes is baked in twice: 6 vertices and 6 indices, in a single
    // part since both uses share one material.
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
        // Triangles tile a grid 200 wide, and no vertex is shared between triangles.
        const float x = float(t % 200), y = float(t / 200);
        obj += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
        obj += "v " + std::to_string(x + 0.5f) + " " + std::to_string(y) + " 0\n";
        obj += "v " + std::to_string(x) + " " + std::to_string(y + 0.5f) + " 0\n";
    }
    // OBJ counts vertices from 1, so face t names vertices 3t+1 to 3t+3.
    for (int t = 0; t < triangles; ++t)
        obj += "f " + std::to_string(3 * t + 1) + " " + std::to_string(3 * t + 2) + " " + std::to_string(3 * t + 3) + "\n";
    write(model("big.obj"), obj);

    // --no-split refuses the model with status 1, stating the 65,536 limit and the actual count,
    // and writes nothing.
    EXPECT_EQ(import(KorvtoolRun::quoted(model("big.obj")) + " --no-split"), 1);
    EXPECT_NE(tool.err.find("65,536"), std::string::npos) << tool.err;
    EXPECT_NE(tool.err.find("70002 vertices"), std::string::npos) << tool.err;
    EXPECT_TRUE(files_in(fs::path(work.path()) / "data").empty());

    // Without --no-split the model is split into meshes of at most 65,536 vertices, one scene
    // object each, with nothing lost: 70002 vertices and one index for each.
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
    // The split meshes get numbered names, and no unnumbered big.mesh is written.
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
    // Every case must leave the data directory empty, even one that got as far as reading
    // textures.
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
    // The mesh help must state the vertex limit too.
    EXPECT_EQ(tool.run("mesh --help"), 0);
    EXPECT_NE(tool.out.find("65,536"), std::string::npos) << "the help says what happens past the limit";
}

// Models on which the model reader fails in every way it can: each is
// "cannot read MODEL: REASON", exit 1, and the data directory as it was.
// The Collada files are what the reader (Assimp 5.2) crashes on and loops
// on, taking memory without end; a material library that is a FIFO holds
// it for ever. The PLY faces name vertices that are not there.
TEST_F(MeshImport, HostileModelsFailAsCannotReadAndChangeNothing) {
    const fs::path data = fs::path(work.path()) / "data";
    // Each case imports under the same name, kept, so any write would replace this file.
    write(data / "kept.mesh", "an earlier import");
    // A count of 12: four positions of three floats.
    const std::string full_array = R"(<float_array id="pa" count="12">)";
    write(model("fifo.obj"), "mtllib fifo.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // A FIFO with no writer: opening it for reading blocks, so only the time limit ends the read.
    ASSERT_EQ(mkfifo(model("fifo.mtl").c_str(), 0600), 0);
    // reason is the text expected after the model's path; empty bytes means the file is already in
    // place. A sanitized build reports the crash as exit status 1, not signal 11.
    struct Case {
        const char* what;
        std::string file, bytes, options, reason;
    } cases[] = {
        {"a face index far past the vertices", "far.ply", ply_with_face("4 0 1 2 2147483647"), "",
         "Validation failed: aiMesh::mFaces[0]::mIndices[3] is out of range"},
        {"a negative face index", "negative.ply", ply_with_face("4 0 -1 2 3"), "",
         "Validation failed: aiMesh::mFaces[0]::mIndices[1] is out of range"},
        {"a binary face claiming 255 indices", "long.ply", binary_ply_with_face_count(255), "",
         "Validation failed: aiMesh::mFaces[0]::mIndices[4] is out of range"},
        {"an array without its count", "nocount.dae", collada(R"(<float_array id="pa">)", "0 1 2 0 2 3"), "",
         kSanitizedBuild ? "the model reader stopped without an answer (exit status 1)"
                    : "the model reader crashed (signal 11)"},
        {"an index list with a stray character", "stray.dae", collada(full_array, "0 1 2 0 2 #"),
         "--memory-limit 200", "the model reader needed more than 200 MB"},
        {"the same within a short time", "stray.dae", "", "--time-limit 1", "the model reader took longer than 1 s"},
        {"a material library that never delivers", "fifo.obj", "", "--time-limit 1",
         "the model reader took longer than 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The time-limit case for stray.dae relies on the case before it having written that file,
        // so the list's order matters.
        if (!c.bytes.empty()) write(model(c.file), c.bytes);
        EXPECT_EQ(import(KorvtoolRun::quoted(model(c.file)) + " --name kept " + c.options), 1);
        EXPECT_NE(tool.err.find("cannot read " + model(c.file).string() + ": " + c.reason), std::string::npos)
            << tool.err;
        // Only the earlier file remains, byte for byte.
        EXPECT_EQ(files_in(data), std::set<std::string>{"kept.mesh"});
        EXPECT_EQ(KorvtoolRun::slurp(data / "kept.mesh"), "an earlier import");
    }
}

// Each texture case is the material library of one triangle; the texture
// must be one the engine's reader decodes within its size cap, or nothing is
// written.
TEST_F(MeshImport, TexturesTheEngineCannotUseAreRefused) {
    // A valid 16 x 16 PNG for the cases below to cut and patch.
    const std::string png = encode_png(TestPicture(16, 16, 0x336699FFu));
    // Four bytes before IEND's type is its length field, where the final chunk begins.
    const size_t end_chunk = png.find("IEND") - 4;
    // Everything but the IEND chunk: a picture that is whole except for its end.
    write(model("cut_at_chunk.png"), png.substr(0, end_chunk));
    // Ten bytes shorter, so the cut falls inside the chunk before IEND.
    write(model("cut_in_data.png"), png.substr(0, end_chunk - 10));
    write(model("signature_only.png"), png.substr(0, 8) + "and then something else entirely");
    // Only the header's size changes; 16384 and 8193 both pass the 8192 per-side limit the
    // expected messages give.
    write(model("huge.png"), png_claiming(png, 16384, 16384));
    write(model("wide.png"), png_claiming(png, 8193, 1));
    // A FIFO named as a texture would block if opened; it is expected to be refused as not a
    // regular file.
    ASSERT_EQ(mkfifo(model("pipe.png").c_str(), 0600), 0);
    write(model("tex.obj"), "mtllib tex.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl M\nf 1 2 3\n");
    std::string positions;
    for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) positions.append(reinterpret_cast<const char*>(&f), 4);
    // The image URI '.' names the model's own folder, a directory.
    write(model("dot.gltf"),
          R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "material": 0}]}],
  "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
  "textures": [{"source": 0}], "images": [{"uri": "."}],
  "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64,)" + base64(positions) + R"("}],
  "bufferViews": [{"buffer": 0, "byteLength": 36}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                 "min": [0, 0, 0], "max": [1, 1, 0]}]})");
    // texture is the map_Kd path: '.' is the model folder itself and /dev/zero a device file; says
    // is the reason expected.
    struct Case {
        const char* texture;
        const char* says;
    } cases[] = {
        {".", "it is a directory"},
        {"/dev/zero", "it is not a regular file"},
        {"pipe.png", "it is not a regular file"},
        {"cut_at_chunk.png", "the engine's texture reader cannot decode it"},
        {"cut_in_data.png", "it is a damaged picture"},
        {"signature_only.png", "it is a damaged picture"},
        {"huge.png", "it is 16384 x 16384 pixels; the engine takes at most 8192 on a side"},
        {"wide.png", "it is 8193 x 1 pixels"},
    };
    const fs::path data = fs::path(work.path()) / "data";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texture);
        // The same tex.obj is imported each time, with only its material library rewritten.
        write(model("tex.mtl"), std::string("newmtl M\nmap_Kd ") + c.texture + "\n");
        // A limit, so that a texture read that blocks fails here instead of holding the test.
        EXPECT_EQ(import(KorvtoolRun::quoted(model("tex.obj")) + " --time-limit 20"), 1);
        EXPECT_NE(tool.err.find("texture"), std::string::npos) << tool.err;
        EXPECT_NE(tool.err.find(c.says), std::string::npos) << tool.err;
        // A refused texture leaves no mesh, material or scene behind.
        EXPECT_TRUE(files_in(data).empty());
    }
    EXPECT_EQ(import(KorvtoolRun::quoted(model("dot.gltf"))), 1);
    // The glTF message names both the resolved picture path and the model that refers to it.
    EXPECT_NE(tool.err.find("cannot read the texture " + (tool.dir / ".").string() + " that " + model("dot.gltf").string() +
                            " names: it is a directory"),
              std::string::npos)
        << tool.err;
    EXPECT_TRUE(files_in(data).empty());
}

// The archive finds its entries without regard to letter case: two materials
// whose names differ only so must not become two files it takes for one.
TEST_F(MeshImport, MaterialNamesThatDifferOnlyInCaseGetFilesOfTheirOwn) {
    // Two triangles, one with material Red and one with red, each a different colour.
    write(model("case.obj"),
          "mtllib case.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
          "usemtl Red\nf 1 2 3\nusemtl red\nf 2 4 3\n");
    write(model("case.mtl"), "newmtl Red\nKd 1 0 0\nnewmtl red\nKd 0 0 1\n");
    ASSERT_EQ(import(KorvtoolRun::quoted(model("case.obj"))), 0) << tool.err;
    const std::set<std::string> files = files_in(fs::path(work.path()) / "data");
    std::set<std::string> folded;
    // Every name is lowercased; if two names folded into one, the folded set would come out
    // smaller.
    for (std::string name : files) {
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        folded.insert(name);
    }
    EXPECT_EQ(folded.size(), files.size()) << "names that differ only in case";
    // One mesh, one material file each for Red and red, and one scene.
    EXPECT_EQ(files.size(), 4u) << "a mesh, two materials, a scene";

    MeshCache meshes;
    Mesh& mesh = *meshes.get("case.mesh");
    ASSERT_EQ(mesh.parts.size(), 2u);
    // Each part keeps its own material, and with it its own colour.
    EXPECT_NE(mesh.parts[0].material, mesh.parts[1].material);
    EXPECT_FLOAT_EQ(mesh.parts[0].material->diffuse.r, 1.0f);
    EXPECT_FLOAT_EQ(mesh.parts[1].material->diffuse.b, 1.0f);
    EXPECT_FLOAT_EQ(mesh.parts[1].material->diffuse.r, 0.0f);
}

}  // namespace
