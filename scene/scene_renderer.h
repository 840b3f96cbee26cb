// Drawing a scene: every mesh node through Mesh::draw, under the scene's
// lights and ambient colour, through the device only (so the recording
// backend can check what it sets).
//
// World matrices. A node's world matrix is its parent's world matrix applied
// after its own local matrix:
//     world(node) = world(parent) * local(node)      (world of a top node = local)
// and a mesh is drawn with its pivot applied first:
//     draw(mesh node) = world(node) * pivot
// so a vertex is moved by the pivot, then scaled, rotated and translated by
// the node, then by each enclosing node outwards (`a * b` applies b first,
// see render/math3d.h). The pivot places the mesh inside its own node (it
// re-centres or turns a model that was not authored around its origin), so it
// belongs to that mesh alone: nodes nested in an object inherit the object's
// world matrix without the pivot, and moving a pivot never moves the children.
//
// Lights. A light node has colours and a placement but no type, direction,
// range or attenuation. It becomes a point light at the origin of its world
// matrix (row 3), with its diffuse, specular and ambient colours, no falloff
// with distance (attenuation 1, 0, 0) and the largest range the device takes:
// a position is the one thing the file says about where light comes from,
// while a rotation has no axis agreed to mean "forward". The device shades at
// most kSceneMaxLights lights; the first ones in document order are used and
// the rest are left off. The device's other light slots below that limit are
// switched off, so lights of a scene drawn before never light this one.
//
// Ambient. Scene::ambient goes to D3DRS_AMBIENT, each component clamped to
// 0..1 and rounded to 8 bits. Lighting is switched on before the first mesh
// and again after any mesh with an unlit material (whose state block turns it
// off and leaves it off).
//
// Order. Opaque meshes first, in document order; then meshes with any blended
// part (a material whose blend factors are not ONE/ZERO), back to front by the
// camera-space depth of the mesh's centre, ties in document order. A mesh with
// both kinds of part is drawn whole in the blended pass. Nodes without a mesh
// draw nothing.
//
// How to call it: make a SceneRenderer for a loaded scene (the scene must
// outlive it; the scene is not changed after loading, so the world matrices
// are composed once, here) and call draw(view, projection) between BeginScene
// and EndScene. bounds() gives the world-space box around every mesh, for a
// camera to frame.
//
// What it never does: change the scene, clear the screen, or draw outside
// Mesh::draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/math3d.h"
#include "scene/scene.h"

constexpr uint32_t kSceneMaxLights = 8;  // what the device's shading evaluates

struct SceneBounds {
    Vec3 min, max;
    bool empty = true;  // no mesh with a vertex
};

class SceneRenderer {
public:
    explicit SceneRenderer(const Scene& scene);
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Sets view and projection, ambient and lights, then draws every mesh node.
    void draw(const Matrix& view, const Matrix& projection);

    // World matrix of any node of the scene (object or light).
    const Matrix& world(const SceneNode& node) const;
    // The matrix a mesh node is drawn with: world(node) * pivot.
    const Matrix& draw_matrix(size_t object_index) const { return draw_matrices_[object_index]; }
    SceneBounds bounds() const;

private:
    struct Blended {
        float depth;
        size_t object;
    };
    void set_lights();
    void draw_object(size_t object);

    const Scene& scene_;
    std::vector<Matrix> object_worlds_, light_worlds_, draw_matrices_;
    std::vector<size_t> opaque_, blended_objects_;
    std::unordered_map<const SceneNode*, Matrix*> world_of_;
    std::unordered_set<size_t> switches_lighting_off_;  // objects with an unlit material
    bool lighting_may_be_off_ = true;
    std::vector<Blended> blended_;  // reused every draw
};

// Camera matrices in the device's conventions (left-handed, row vectors,
// depth 0..1): the camera at `eye` looks at `target`, `up` roughly up.
Matrix scene_look_at(const Vec3& eye, const Vec3& target, const Vec3& up);
// Vertical field of view in radians, width / height, near and far planes.
Matrix scene_perspective(float fov_y, float aspect, float near_plane, float far_plane);
// p * m for a point (w = 1).
Vec3 scene_transform_point(const Vec3& p, const Matrix& m);
