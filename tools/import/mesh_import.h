// Bringing a model from another tool into the engine's data: one call reads a
// model file through Assimp (OBJ with MTL, glTF 2.0 / GLB, PLY, STL, FBX,
// Collada and the rest Assimp reads) and writes, into one data directory:
//
//   NAME.mesh            the whole model as one MESH1 mesh: the node
//                        hierarchy merged into one vertex array (every node's
//                        transform applied), triangulated, with the model's
//                        normals (smooth ones generated where it has none) and
//                        first texture-coordinate set, one part per material
//   NAME-1.mesh, ...     instead of NAME.mesh, when the merged model has more
//                        than 65,536 vertices (MESH1's 16-bit indices reach no
//                        further): consecutive triangles fill one mesh until
//                        the next would pass the limit (split = false makes
//                        that a failure naming the limit instead)
//   NAME-MATERIAL.xml    one material file per material the triangles use:
//                        diffuse (its alpha the opacity), ambient (the diffuse
//                        colour when the model has none), emissive and
//                        specular colours, the base texture; alpha blending
//                        when the opacity is below 1, no culling when the
//                        material is two-sided
//   NAME-TEXTURE.png     every base texture, copied when it is a PNG file,
//                        converted to PNG otherwise (also textures embedded
//                        in the model)
//   NAME.scene.xml       a scene placing the mesh (or meshes) with one light
//
// The model is turned into the engine's left-handed space (z negated, front
// faces clockwise, texture v from the top) and scaled by `scale`.
//
// Every texture written is one the engine's texture reader decodes within
// its size cap (tools/import/texture_png.h); file names are unique without
// regard to letter case, as the archive looks them up.
//
// The model is read, and everything made from it, in a child process with
// limits on time and memory (tools/import/child_run.h): a model on which the
// reader crashes, loops or swallows memory fails with "cannot read MODEL: the
// model reader crashed (signal 11)", "... took longer than 60 s" or "...
// needed more than 4096 MB". The parent checks the child's answer and alone
// writes.
//
// What it never does: leave half-written files. Everything is made in memory
// first, written under temporary names, and renamed into place only when
// every file has been written (files/safe_file.h, SafeFileSet); on any
// failure nothing new is left and no file it would replace has changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/import/child_run.h"

struct MeshImportOptions {
    std::string model;     // the model file
    std::string data_dir;  // where the files go (made if missing)
    std::string name;      // empty: the model's file name without its extension
    float scale = 1.0f;    // above 0
    bool split = true;     // false: a model over the vertex limit fails
    ChildLimits limits;    // for reading the model: far above what a real model needs
};

struct MeshImportResult {
    std::string name;
    std::vector<std::string> files;    // written into data_dir
    uint32_t vertices = 0;             // over every mesh written
    uint32_t triangles = 0;
    uint32_t meshes = 0, materials = 0, textures = 0;
};

// True when every file was written; otherwise false with `error` saying what
// failed and where, and nothing written.
bool mesh_import(const MeshImportOptions& options, MeshImportResult& result, std::string& error);
