/*
 * Draws a loaded scene through the global device. The constructor composes every node's world
 * matrix once, caches each object's draw matrix (world times pivot) and splits mesh objects into
 * opaque and blended index lists. draw sets camera, ambient and lights, then draws opaque objects
 * in list order and blended ones back to front by the view-space depth of their placed centre.
 * draw_object tracks lighting state between calls so that a state change from an unlit material
 * does not leak into the next mesh. Small vector helpers and camera matrix builders use the
 * device's row-vector convention.
 */
#include "scene/scene_renderer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>

#include "render/device.h"

namespace {

// ONE/ZERO writes the source unchanged; any other pair mixes with what is behind. A null material
// counts as not blending.
bool blends(const Material* material) {
    return material && (material->srcblend != D3DBLEND_ONE || material->dstblend != D3DBLEND_ZERO);
}

// Parts without a material are skipped.
bool has_unlit_part(const Mesh& mesh) {
    for (const MeshPart& part : mesh.parts)
        if (part.material && !part.material->lit) return true;
    return false;
}

bool has_blended_part(const Mesh& mesh) {
    // A part with no indices draws nothing, so its blend mode does not move the mesh into the
    // blended pass.
    for (const MeshPart& part : mesh.parts)
        if (!part.indices.empty() && blends(part.material)) return true;
    return false;
}

// Clamps to 0..1 and rounds: 0.5 gives lround(127.5) = 128.
uint32_t colour_byte(float c) {
    if (!(c > 0.0f)) return 0;  // NaN too
    if (c >= 1.0f) return 255;
    return static_cast<uint32_t>(std::lround(c * 255.0f));
}

D3DCOLOR colour_of(const Color& c) {
    // Packs ARGB: a = 1, r = 1, g = 0.5, b = 0 gives 0xFFFF8000.
    return colour_byte(c.a) << 24 | colour_byte(c.r) << 16 | colour_byte(c.g) << 8 | colour_byte(c.b);
}

D3DCOLORVALUE value_of(const Color& c) { return {c.r, c.g, c.b, c.a}; }

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 normalized(const Vec3& v) {
    float length = std::sqrt(dot(v, v));
    // A zero-length or NaN vector yields the zero vector instead of dividing by zero.
    if (!(length > 0.0f)) return {0, 0, 0};
    return {v.x / length, v.y / length, v.z / length};
}

}  // namespace

SceneRenderer::SceneRenderer(const Scene& scene) : scene_(scene) {
    // Parents may be objects or lights and may come after their children's
    // list position in the other list, so worlds are found through the
    // parent chain, each composed once.
    std::unordered_map<const SceneNode*, Matrix*> done;
    // Both vectors are sized before slot takes addresses into them; resizing afterwards would
    // leave slot and world_of_ pointing at freed storage.
    object_worlds_.resize(scene.objects.size());
    light_worlds_.resize(scene.lights.size());
    std::unordered_map<const SceneNode*, Matrix*> slot;
    for (size_t i = 0; i < scene.objects.size(); ++i) slot[scene.objects[i].get()] = &object_worlds_[i];
    for (size_t i = 0; i < scene.lights.size(); ++i) slot[scene.lights[i].get()] = &light_worlds_[i];

    std::vector<const SceneNode*> chain;
    // Climbs until an already composed ancestor or the root, then walks back down. For A parent of
    // B parent of C, none done: chain is C, B, A; world(A) = local(A), world(B) = world(A) *
    // local(B), world(C) = world(B) * local(C). A later child of B stops at B.
    auto compose = [&](const SceneNode* node) {
        chain.clear();
        while (node && !done.count(node)) {
            chain.push_back(node);
            node = node->parent;
        }
        const Matrix* above = node ? done[node] : nullptr;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            Matrix local = (*it)->local_matrix();
            // A parent outside the scene's lists (none is made so) still
            // counts by its own local matrix.
            Matrix* target = slot.count(*it) ? slot[*it] : nullptr;
            Matrix world = above ? *above * local : local;
            if (!target) continue;
            *target = world;
            done[*it] = target;
            above = target;
        }
    };
    for (const auto& node : scene.objects) compose(node.get());
    for (const auto& node : scene.lights) compose(node.get());
    // world_of_ keeps pointers into object_worlds_ and light_worlds_, which are never resized
    // after this, so they stay valid for the renderer's life.
    world_of_ = std::move(done);

    draw_matrices_.resize(scene.objects.size());
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const MeshNode& node = *scene.objects[i];
        // Computed for every object, including those without a mesh, so draw_matrix answers for
        // any index.
        draw_matrices_[i] = object_worlds_[i] * node.pivot;
        if (!node.mesh || node.mesh->vertices.empty()) continue;
        (has_blended_part(*node.mesh) ? blended_objects_ : opaque_).push_back(i);
        if (has_unlit_part(*node.mesh)) switches_lighting_off_.insert(i);
    }
}

// at throws std::out_of_range for a node that is not in the scene's lists.
const Matrix& SceneRenderer::world(const SceneNode& node) const { return *world_of_.at(&node); }

void SceneRenderer::set_lights() {
    uint32_t count = 0;
    // count and i advance together, so device slot n receives the n-th light in list order, up to
    // kSceneMaxLights.
    for (size_t i = 0; i < scene_.lights.size() && count < kSceneMaxLights; ++i, ++count) {
        const LightNode& node = *scene_.lights[i];
        const Matrix& w = light_worlds_[i];
        D3DLIGHT9 light{};
        light.Type = D3DLIGHT_POINT;
        light.Diffuse = value_of(node.diffuse);
        light.Specular = value_of(node.specular);
        light.Ambient = value_of(node.ambient);
        // Row 3 of a row-vector matrix is where the node's origin lands.
        light.Position = {w.m[3][0], w.m[3][1], w.m[3][2]};
        light.Range = std::sqrt(FLT_MAX);
        // With Attenuation1 and Attenuation2 left zero by value-initialisation, intensity is
        // constant at any distance.
        light.Attenuation0 = 1.0f;
        g_device->SetLight(count, &light);
        g_device->LightEnable(count, 1);
    }
    // Whatever another scene left on in the remaining slots must not light this one.
    for (uint32_t i = count; i < kSceneMaxLights; ++i) g_device->LightEnable(i, 0);
}

void SceneRenderer::draw_object(size_t object) {
    // An unlit material switches lighting off in its state block and leaves
    // it so; the next mesh must not inherit that.
    if (lighting_may_be_off_) {
        // The flag spares a redundant render-state call between consecutive lit meshes.
        g_device->SetRenderState(D3DRS_LIGHTING, 1);
        lighting_may_be_off_ = false;
    }
    g_device->SetTransform(D3DTS_WORLD, &draw_matrices_[object]);
    scene_.objects[object]->mesh->draw();
    // The emptiness test skips a hash lookup when no mesh has an unlit material.
    if (!switches_lighting_off_.empty() && switches_lighting_off_.count(object)) lighting_may_be_off_ = true;
}

void SceneRenderer::draw(const Matrix& view, const Matrix& projection) {
    g_device->SetTransform(D3DTS_VIEW, &view);
    g_device->SetTransform(D3DTS_PROJECTION, &projection);
    g_device->SetRenderState(D3DRS_AMBIENT, colour_of(scene_.ambient));
    set_lights();
    // Forces the first draw_object to switch lighting on, whatever state the device was left in.
    lighting_may_be_off_ = true;  // whatever was drawn before

    for (size_t object : opaque_) draw_object(object);

    blended_.clear();
    for (size_t object : blended_objects_) {
        // The mesh-space centre is placed by the draw matrix (pivot included), then taken into
        // view space, where z is depth from the camera.
        Vec3 centre = scene_transform_point(scene_.objects[object]->mesh->centre, draw_matrices_[object]);
        blended_.push_back({scene_transform_point(centre, view).z, object});
    }
    // Larger z is farther, so farther meshes draw first; stable_sort keeps document order for
    // equal depths.
    std::stable_sort(blended_.begin(), blended_.end(),
                     [](const Blended& a, const Blended& b) { return a.depth > b.depth; });
    for (const Blended& b : blended_) draw_object(b.object);
}

SceneBounds SceneRenderer::bounds() const {
    SceneBounds box;
    for (size_t i = 0; i < scene_.objects.size(); ++i) {
        const Mesh* mesh = scene_.objects[i]->mesh;
        if (!mesh || mesh->vertices.empty()) continue;
        // Starts inverted so that the first vertex sets both ends.
        Vec3 lo{FLT_MAX, FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};
        for (const MeshVertex& v : mesh->vertices) {
            lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
            hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
        }
        // The eight corners of the mesh's own box, placed: a box around them
        // holds the placed mesh.
        for (int corner = 0; corner < 8; ++corner) {
            // Bits 0, 1 and 2 pick hi or lo for x, y and z: corner 5 (binary 101) is (hi.x, lo.y,
            // hi.z).
            Vec3 p{corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z};
            Vec3 q = scene_transform_point(p, draw_matrices_[i]);
            // The first placed corner seeds the box, so the unset min and max of an empty box are
            // never compared.
            if (box.empty) {
                box.min = box.max = q;
                box.empty = false;
            }
            box.min = {std::min(box.min.x, q.x), std::min(box.min.y, q.y), std::min(box.min.z, q.z)};
            box.max = {std::max(box.max.x, q.x), std::max(box.max.y, q.y), std::max(box.max.z, q.z)};
        }
    }
    // empty stays true when no mesh has a vertex; min and max are then unset.
    return box;
}

Vec3 scene_transform_point(const Vec3& p, const Matrix& m) {
    // Row vector times matrix with w = 1: row 3 adds the translation, and column 3 is ignored, so
    // no perspective divide happens.
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

Matrix scene_look_at(const Vec3& eye, const Vec3& target, const Vec3& up) {
    // Left-handed basis: z points from eye to target, x = up × z, y = z × x. If eye equals target
    // or up is parallel to z, normalized returns zero and the basis collapses.
    Vec3 z = normalized({target.x - eye.x, target.y - eye.y, target.z - eye.z});
    Vec3 x = normalized(cross(up, z));
    Vec3 y = cross(z, x);
    Matrix m;
    m.set_identity();
    m.m[0][0] = x.x, m.m[1][0] = x.y, m.m[2][0] = x.z;
    m.m[0][1] = y.x, m.m[1][1] = y.y, m.m[2][1] = y.z;
    m.m[0][2] = z.x, m.m[1][2] = z.y, m.m[2][2] = z.z;
    // These rows move the eye to the origin: eye maps to (0, 0, 0).
    m.m[3][0] = -dot(x, eye);
    m.m[3][1] = -dot(y, eye);
    m.m[3][2] = -dot(z, eye);
    return m;
}

Matrix scene_perspective(float fov_y, float aspect, float near_plane, float far_plane) {
    // Example: fov_y = π/2 gives tan(π/4) = 1, so y_scale = 1.
    const float y_scale = 1.0f / std::tan(fov_y / 2.0f);
    Matrix m;  // all zero
    m.m[0][0] = y_scale / aspect;
    m.m[1][1] = y_scale;
    // With w = z (from m[2][3] = 1), depth is 0 at z = near, since (f·n − n·f)/(f − n)/n = 0, and
    // 1 at z = far, since (f·f − n·f)/(f − n)/f = 1.
    m.m[2][2] = far_plane / (far_plane - near_plane);
    m.m[2][3] = 1.0f;
    m.m[3][2] = -near_plane * far_plane / (far_plane - near_plane);
    return m;
}
