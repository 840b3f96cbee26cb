// Scenes: meshes and lights placed in a tree, read from XML scene files.
//
// A SceneCache loads a scene once per name (see resources/resource_cache.h)
// and asks its own MeshCache (`SceneCache::meshes`) for every object's mesh,
// one reference per object. The file's root element (any name) holds
// "ambient" (the scene's colour), "object mesh=NAME" and "light" elements;
// objects and lights nest in one another to any depth. An object or light
// takes "position" (x, y, z; 0), "rotation" (x, y, z, w; 0, 0, 0, 1, a
// quaternion kept with w >= 0) and "scale" (x, y, z; 1) children; an object a
// "pivot" holding the same three (the last pivot counts); a light "ambient",
// "diffuse" and "specular" colours. Names match exactly and case-sensitively;
// anything else, and anything that is not an element, is ignored. An object
// with an empty or no "mesh" attribute has no mesh.
//
// How to call it: `SceneCache::get(name)` gives a Scene. `Scene::objects` and
// `Scene::lights` hold every node of their kind in document order, a node
// ahead of the nodes nested in it; the tree lives in `SceneNode::parent`.
// `Transform::to_matrix` builds scale, then rotation, then translation.
//
// What it never does: draw. The graph is data; no world matrices are composed
// and no lights reach the device here (scene/scene_renderer.h does that). Failures are Failure texts: "File not
// found", "line %i: %s" (the parser's, or elements nested more than 1000
// deep), "no root element", or a mesh cache's text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "material/material.h"
#include "render/math3d.h"
#include "scene/mesh.h"

class TiXmlElement;

struct Transform {
    Vec3 position{0.0f, 0.0f, 0.0f};
    Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};  // used as stored, not normalised
    Vec3 scale{1.0f, 1.0f, 1.0f};

    // Scale first, then rotate, then translate: (T * R) * S.
    Matrix to_matrix() const;
};

class SceneNode {
public:
    Transform transform;
    SceneNode* parent = nullptr;  // the enclosing object or light; not owned

    explicit SceneNode(SceneNode* parent_) : parent(parent_) {}
    virtual ~SceneNode() = default;
    // The node's own transform; the parent plays no part.
    virtual Matrix local_matrix() const;
};

class MeshNode : public SceneNode {
public:
    Mesh* mesh = nullptr;  // the scene cache's mesh cache holds it; null without a mesh
    Matrix pivot;          // identity unless the object has a pivot

    MeshNode(Mesh* mesh_, SceneNode* parent_);
};

class LightNode : public SceneNode {
public:
    Color ambient{0.05f, 0.05f, 0.05f, 1.0f};
    Color diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    Color specular{0.0f, 0.0f, 0.0f, 1.0f};

    explicit LightNode(SceneNode* parent_) : SceneNode(parent_) {}
};

class Scene {
public:
    std::vector<std::unique_ptr<MeshNode>> objects;
    std::vector<std::unique_ptr<LightNode>> lights;
    Color ambient{0.1f, 0.1f, 0.1f, 1.0f};

    // Destroys the nodes; the meshes stay with the mesh cache.
    void release();
};

template <>
void destroy_resource<Scene>(Scene* scene);

class SceneCache : public ResourceCache<Scene> {
public:
    MeshCache meshes;  // one reference per object that named a mesh

protected:
    Scene* load(std::string name) override;

private:
    void read_children(const TiXmlElement& element, SceneNode* node, Scene& scene);
    void read_object(const TiXmlElement& element, SceneNode* parent, Scene& scene);
    void read_light(const TiXmlElement& element, SceneNode* parent, Scene& scene);
};
