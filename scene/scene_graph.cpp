#include "scene/scene.h"

Matrix Transform::to_matrix() const {
    Matrix t, r, s;
    t.set_translation(position);
    r.set_rotation_quaternion(rotation);
    s.set_scaling(scale);
    return (t * r) * s;
}

Matrix SceneNode::local_matrix() const { return transform.to_matrix(); }

MeshNode::MeshNode(Mesh* mesh_, SceneNode* parent_) : SceneNode(parent_), mesh(mesh_) { pivot.set_identity(); }

void Scene::release() {
    // Children point at their parents, never the other way, so the order of
    // destruction does not matter.
    objects.clear();
    lights.clear();
}

template <>
void destroy_resource<Scene>(Scene* scene) {
    scene->release();
    delete scene;
}
