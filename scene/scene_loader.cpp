// SceneCache::load: a scene file into a Scene with its object and light nodes.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "resources/xml_file.h"
#include "scene/scene.h"

namespace {

// Only element children count: a text or comment node carries its content as
// its name and would otherwise pass for an element of that name.
template <typename Visit>
void for_each_child_element(const TiXmlElement& element, Visit visit) {
    // FirstChildElement and NextSiblingElement skip non-element nodes; visit gets each child and
    // its tag name, in document order.
    for (const TiXmlElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
        visit(*child, child->Value());
}

// A missing attribute yields `missing`; a present one goes through atof, so unparsable text such
// as "abc" reads as 0, not as the default.
float attribute_or(const TiXmlElement& element, const char* name, float missing) {
    const char* value = element.Attribute(name);
    return value ? static_cast<float>(std::atof(value)) : missing;
}

void parse_position(const TiXmlElement& element, Vec3& v) {
    // Absent axes default to 0, so an empty <position/> leaves the node at its parent's origin.
    v = Vec3{attribute_or(element, "x", 0.0f), attribute_or(element, "y", 0.0f), attribute_or(element, "z", 0.0f)};
}

void parse_scale(const TiXmlElement& element, Vec3& v) {
    // Absent axes default to 1, so <scale x="2"/> gives (2, 1, 1) and leaves the other axes
    // unscaled instead of flattening them.
    v = Vec3{attribute_or(element, "x", 1.0f), attribute_or(element, "y", 1.0f), attribute_or(element, "z", 1.0f)};
}

// Stored with w >= 0: q and -q are the same rotation for a unit quaternion.
void parse_rotation(const TiXmlElement& element, Quaternion& q) {
    // Absent components give the identity (0, 0, 0, 1); values are taken as written, without
    // normalising.
    q = Quaternion{attribute_or(element, "x", 0.0f), attribute_or(element, "y", 0.0f),
                   attribute_or(element, "z", 0.0f), attribute_or(element, "w", 1.0f)};
    // Example: (0, 0, 0.7071, -0.7071) is stored as (0, 0, -0.7071, 0.7071).
    if (q.w < 0.0f) q = Quaternion{-q.x, -q.y, -q.z, -q.w};
}

// Other child names are ignored; a repeated child overwrites the earlier one, and fields with no
// child keep the value t already had.
void parse_transform(const TiXmlElement& element, Transform& t) {
    for_each_child_element(element, [&](const TiXmlElement& child, const char* name) {
        if (!std::strcmp(name, "position"))
            parse_position(child, t.position);
        else if (!std::strcmp(name, "rotation"))
            parse_rotation(child, t.rotation);
        else if (!std::strcmp(name, "scale"))
            parse_scale(child, t.scale);
    });
}

}  // namespace

Scene* SceneCache::load(std::string name) {
    std::unique_ptr<TiXmlDocument> document = load_xml_file(name);
    const TiXmlElement& root = root_element(*document);
    auto scene = std::make_unique<Scene>();
    // A null node marks the top level, the only place where ambient is read and transforms are
    // skipped.
    read_children(root, nullptr, *scene);
    return scene.release();
}

// Each object or light calls back here with itself as node, so a node exists before its nested
// children are read and they can point at it.
void SceneCache::read_children(const TiXmlElement& element, SceneNode* node, Scene& scene) {
    // At the top level there is no node to place, so transforms there are ignored.
    if (node) parse_transform(element, node->transform);
    for_each_child_element(element, [&](const TiXmlElement& child, const char* name) {
        if (!std::strcmp(name, "object"))
            read_object(child, node, scene);
        else if (!std::strcmp(name, "light"))
            read_light(child, node, scene);
        else if (!node && !std::strcmp(name, "ambient"))
            parse_color(&child, scene.ambient);
    });
}

// A missing or empty mesh attribute gives a node with a null mesh, which draws nothing but still
// places its children.
void SceneCache::read_object(const TiXmlElement& element, SceneNode* parent, Scene& scene) {
    const char* mesh_name = element.Attribute("mesh");
    Mesh* mesh = (mesh_name && *mesh_name) ? meshes.get(mesh_name) : nullptr;
    // The node is pushed before its children are read, so a parent object always comes before its
    // descendant objects in scene.objects.
    scene.objects.push_back(std::make_unique<MeshNode>(mesh, parent));
    MeshNode* node = scene.objects.back().get();

    // Only the last <pivot> counts, since the scan overwrites earlier ones.
    const TiXmlElement* last_pivot = nullptr;
    for_each_child_element(element, [&](const TiXmlElement& child, const char* name) {
        if (!std::strcmp(name, "pivot")) last_pivot = &child;
    });
    if (last_pivot) {
        // Missing pivot children keep Transform's defaults; with no <pivot> at all the identity
        // set by the MeshNode constructor stays.
        Transform pivot;
        parse_transform(*last_pivot, pivot);
        node->pivot = pivot.to_matrix();
    }
    read_children(element, node, scene);
}

void SceneCache::read_light(const TiXmlElement& element, SceneNode* parent, Scene& scene) {
    scene.lights.push_back(std::make_unique<LightNode>(parent));
    LightNode* node = scene.lights.back().get();
    // Colours not named keep LightNode's initial values; the light's own transform is read by
    // read_children below.
    for_each_child_element(element, [&](const TiXmlElement& child, const char* name) {
        if (!std::strcmp(name, "diffuse"))
            parse_color(&child, node->diffuse);
        else if (!std::strcmp(name, "ambient"))
            parse_color(&child, node->ambient);
        else if (!std::strcmp(name, "specular"))
            parse_color(&child, node->specular);
    });
    read_children(element, node, scene);
}
