// Scene files: nesting and list order, transforms and their defaults, pivots,
// lights, shared meshes, names that only look like elements, failure texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render/device.h"
#include "scene/scene.h"
#include "tests/support/resource_files.h"
#include "tests/support/scratch_data_dir.h"

namespace {

// Each test runs on a fresh recording device with two meshes on disk: box.mesh with one vertex and
// no parts, and cone.mesh with neither.
class SceneFiles : public ::testing::Test {
protected:
    void SetUp() override {
        g_device = create_recording_device();
        dir.write("box.mesh", Mesh1Writer().magic().u32(1).vertex(1, 2, 3).u32(0).bytes);
        dir.write("cone.mesh", Mesh1Writer().magic().u32(0).u32(0).bytes);
    }
    void TearDown() override {
        g_device->Release();
        g_device = nullptr;
    }

    // Loads through the caller's cache, so the test can check its mesh counts afterwards.
    Scene* load(SceneCache& cache, const std::string& xml) {
        dir.write("s.xml", xml);
        return cache.get("s.xml");
    }

    // Loads through a cache of its own and returns the Failure text, or "(loaded)" if nothing was
    // thrown.
    std::string failure_of(const std::string& xml) {
        dir.write("s.xml", xml);
        SceneCache cache;
        try {
            cache.get("s.xml");
        } catch (const Failure& f) {
            return f.text;
        }
        return "(loaded)";
    }

    ScratchDataDir dir;
};

void expect_vec(const Vec3& v, float x, float y, float z) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

bool is_identity(const Matrix& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m.m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    return true;
}

TEST_F(SceneFiles, EmptyRoot) {
    SceneCache cache;
    // The root's name is not checked; other tests use <s>.
    Scene* scene = load(cache, "<scene/>");
    EXPECT_TRUE(scene->objects.empty());
    EXPECT_TRUE(scene->lights.empty());
    EXPECT_EQ(scene->ambient.r, 0.1f);
    EXPECT_EQ(scene->ambient.g, 0.1f);
    EXPECT_EQ(scene->ambient.b, 0.1f);
    EXPECT_EQ(scene->ambient.a, 1.0f);
}

TEST_F(SceneFiles, NestingGivesParentsAndDocumentOrder) {
    SceneCache cache;
    // Objects and lights go to separate lists in the order their tags open, and each node's parent
    // is the nearest enclosing object or light of either kind. Names match case-sensitively, so
    // <Object> and <LIGHT> make nothing, and an <object> inside a <pivot> makes no node either.
    Scene* scene = load(cache,
                        "<scene>"
                        "  <object mesh='box.mesh'>"     // object 0
                        "    <object mesh=''/>"           // object 1, child of 0
                        "  </object>"
                        "  <light>"                       // light 0
                        "    <object mesh='cone.mesh'>"   // object 2, child of light 0
                        "      <light/>"                  // light 1, child of object 2
                        "    </object>"
                        "  </light>"
                        "  <object/>"                     // object 3: no mesh attribute, no mesh
                        "  <Object mesh='box.mesh'/><LIGHT/><pivot><object/></pivot>"
                        "</scene>");
    ASSERT_EQ(scene->objects.size(), 4u);
    ASSERT_EQ(scene->lights.size(), 2u);
    const auto& o = scene->objects;
    const auto& l = scene->lights;
    EXPECT_EQ(o[0]->parent, nullptr);
    EXPECT_EQ(o[1]->parent, o[0].get());
    EXPECT_EQ(l[0]->parent, nullptr);
    EXPECT_EQ(o[2]->parent, l[0].get());
    EXPECT_EQ(l[1]->parent, o[2].get());
    EXPECT_EQ(o[3]->parent, nullptr);

    ASSERT_NE(o[0]->mesh, nullptr);
    EXPECT_EQ(o[0]->mesh->vertices.size(), 1u);
    // An empty mesh attribute loads no mesh, just like a missing one.
    EXPECT_EQ(o[1]->mesh, nullptr);
    EXPECT_NE(o[2]->mesh, nullptr);
    EXPECT_EQ(o[3]->mesh, nullptr);
    // The count is one, because the <Object> naming the same mesh adds no reference.
    EXPECT_EQ(cache.meshes.count(o[0]->mesh), 1);
}

TEST_F(SceneFiles, TransformAttributesAndTheirDefaults) {
    struct Case {
        const char* children;
        Vec3 position;
        Quaternion rotation;
        Vec3 scale;
    };
    // Each case runs on an object and on a light. Missing attributes give position 0, scale 1 and
    // rotation w 1, and a later element of a kind replaces the earlier one, starting again from
    // these defaults. Numbers are read from their leading part, so " 1.5m" is 1.5, "abc" is 0 and
    // "-2e1" is -20. A negative w negates all four components, turning the defaulted zeros into
    // -0.
    const Case cases[] = {
        {"", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {"<position x='2'/>", {2, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {"<scale y='3'/>", {0, 0, 0}, {0, 0, 0, 1}, {1, 3, 1}},
        {"<rotation x='0.5' w='-1'/>", {0, 0, 0}, {-0.5f, -0.0f, -0.0f, 1}, {1, 1, 1}},
        {"<rotation y='0.25'/>", {0, 0, 0}, {0, 0.25f, 0, 1}, {1, 1, 1}},
        {"<rotation z='1' w='-0'/>", {0, 0, 0}, {0, 0, 1, -0.0f}, {1, 1, 1}},  // -0 is not negative
        {"<position x='1' y='2' z='3'/><position x='5'/>", {5, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},  // last, afresh
        {"<position x=' 1.5m' y='abc' z='-2e1'/>", {1.5f, 0, -20}, {0, 0, 0, 1}, {1, 1, 1}},
        {"<Position x='9'/><!--position--><ambient r='0'/>", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        for (const char* kind : {"object", "light"}) {
            SceneCache cache;
            Scene* scene = load(cache, std::string("<s><") + kind + ">" + c.children + "</" + kind + "></s>");
            // A node is in one list only, so whichever list is not empty holds it.
            const SceneNode& node = *(scene->objects.empty() ? static_cast<SceneNode*>(scene->lights[0].get())
                                                             : scene->objects[0].get());
            expect_vec(node.transform.position, c.position.x, c.position.y, c.position.z);
            expect_vec(node.transform.scale, c.scale.x, c.scale.y, c.scale.z);
            const Quaternion& q = node.transform.rotation;
            EXPECT_EQ(q.x, c.rotation.x);
            EXPECT_EQ(q.w, c.rotation.w);
            // The signs of zeros tell whether a rotation was negated.
            EXPECT_EQ(std::signbit(q.y), std::signbit(c.rotation.y));
            EXPECT_EQ(std::signbit(q.z), std::signbit(c.rotation.z));
            EXPECT_EQ(q.z, c.rotation.z);
            EXPECT_EQ(scene->ambient.r, 0.1f);  // an ambient inside a node is not the scene's
        }
    }
}

TEST_F(SceneFiles, PositionRotationAndScaleUnderTheRootAreIgnored) {
    SceneCache cache;
    Scene* scene = load(cache, "<s><position x='4'/><scale x='2'/><rotation w='-1'/><object/></s>");
    ASSERT_EQ(scene->objects.size(), 1u);
    // Transform elements directly under the root belong to no node, so the object's matrix stays
    // the identity.
    EXPECT_TRUE(is_identity(scene->objects[0]->local_matrix()));
}

TEST_F(SceneFiles, TheLastPivotWins) {
    SceneCache cache;
    // Only the second pivot counts, and it replaces the first entirely: its scale 3 is at m[0][0],
    // its y shift 2 is at m[3][1], and the first pivot's x of 7 is gone.
    Scene* scene = load(cache,
                        "<s>"
                        "<object><pivot><position x='7'/></pivot><pivot><position y='2'/><scale x='3'/></pivot>"
                        "<!--pivot--></object>"
                        "<object><position x='1'/></object>"
                        "</s>");
    const Matrix& pivot = scene->objects[0]->pivot;
    EXPECT_EQ(pivot.m[0][0], 3.0f);
    EXPECT_EQ(pivot.m[3][0], 0.0f);
    EXPECT_EQ(pivot.m[3][1], 2.0f);
    EXPECT_TRUE(is_identity(scene->objects[1]->pivot));
    expect_vec(scene->objects[0]->transform.position, 0, 0, 0);  // the pivot's position is not the node's
}

TEST_F(SceneFiles, AmbientAndLightColours) {
    SceneCache cache;
    // A colour element sets the channels it names and sets 1 for the rest, so the scene's g
    // becomes 1 and an empty <specular/> is all 1. Only colour elements directly in a light count,
    // not the one in its object, and the text "ambient" is no element.
    Scene* scene = load(cache,
                        "<s><ambient r='0.5'/>"
                        "<light><diffuse r='0' g='0.5'/><specular/><ambient b='0'/><object><ambient r='0'/></object>"
                        "</light><light/>ambient</s>");
    EXPECT_EQ(scene->ambient.r, 0.5f);
    EXPECT_EQ(scene->ambient.g, 1.0f);
    ASSERT_EQ(scene->lights.size(), 2u);
    const LightNode& lit = *scene->lights[0];
    EXPECT_EQ(lit.diffuse.r, 0.0f);
    EXPECT_EQ(lit.diffuse.g, 0.5f);
    EXPECT_EQ(lit.diffuse.b, 1.0f);
    EXPECT_EQ(lit.specular.r, 1.0f);
    EXPECT_EQ(lit.specular.a, 1.0f);
    EXPECT_EQ(lit.ambient.r, 1.0f);
    EXPECT_EQ(lit.ambient.b, 0.0f);
    const LightNode& plain = *scene->lights[1];
    EXPECT_EQ(plain.ambient.r, 0.05f);
    EXPECT_EQ(plain.ambient.a, 1.0f);
    EXPECT_EQ(plain.diffuse.r, 1.0f);
    EXPECT_EQ(plain.specular.r, 0.0f);
    EXPECT_EQ(plain.specular.a, 1.0f);
}

TEST_F(SceneFiles, MeshesAreSharedAndCountedPerObject) {
    SceneCache cache;
    Scene* scene = load(cache, "<s><object mesh='box.mesh'/><light><object mesh='box.mesh'/></light></s>");
    ASSERT_EQ(scene->objects.size(), 2u);
    // Both objects share one Mesh, counted once per object, and another MeshCache returns that
    // same Mesh.
    EXPECT_EQ(scene->objects[0]->mesh, scene->objects[1]->mesh);
    EXPECT_EQ(cache.meshes.count(scene->objects[0]->mesh), 2);
    MeshCache other;
    EXPECT_EQ(other.get("box.mesh"), scene->objects[0]->mesh);
}

TEST_F(SceneFiles, DeepNestingWithinTheLimit) {
    std::string opens, closes;
    // Each object holds its own position, with x equal to its nesting index.
    for (int i = 0; i < 999; ++i) opens += "<object><position x='" + std::to_string(i) + "'/>";
    for (int i = 0; i < 999; ++i) closes += "</object>";
    {
        SceneCache cache;
        Scene* scene = load(cache, "<s>" + opens + closes + "</s>");
        ASSERT_EQ(scene->objects.size(), 999u);
        for (size_t i = 1; i < scene->objects.size(); ++i)
            ASSERT_EQ(scene->objects[i]->parent, scene->objects[i - 1].get());
        EXPECT_EQ(scene->objects[998]->transform.position.x, 998.0f);
    }
    EXPECT_EQ(failure_of("<s>" + opens + "<object></object>" + closes + "</s>"),
              "Failed to load s.xml\nline 1: elements nested more than 1000 deep");
}

TEST_F(SceneFiles, FailureTexts) {
    struct Case {
        std::string xml;
        const char* text;
    };
    // XML errors come with the parser's line number, and a document holding only a comment has no
    // root. A mesh failure sits under the scene's name, with its own text below.
    const Case cases[] = {
        {"", "line 0: Error document empty."},
        {"<a><b></a>", "line 1: Error reading end tag."},
        {"<!-- nothing but a comment -->", "no root element"},
        {"<s><object mesh='box.mesh'/><object mesh='gone.mesh'/></s>", "Failed to load gone.mesh\nFile not found"},
        {"<s><object mesh='bad.xml'/></s>", "Failed to load bad.xml\nNot a MESH1-file"},
    };
    // bad.xml holds a scene, not a MESH1 file, so the last case fails with "Not a MESH1-file" when
    // it is loaded as a mesh.
    dir.write("bad.xml", "<s/>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(failure_of(c.xml), std::string("Failed to load s.xml\n") + c.text);
    }
    SceneCache cache;
    // A scene file that is not there throws a Failure too.
    EXPECT_THROW(cache.get("none.xml"), Failure);
}

}  // namespace
