/*
 * Reads a model file with Assimp inside a child process and turns it into the engine's files,
 * checked and written by the parent. In the child, Converter::run reads the scene, then
 * build_meshes fills MESH1 pieces and records which materials the triangles use, build_materials
 * writes one XML per such material and pulls in its textures, and scene_file places the meshes
 * using the bounds gathered on the way. Every file is kept in memory as an OutputFile, and
 * encode_answer packs the counts and files into one byte string for the pipe. The parent unpacks
 * it with decode_answer, which refuses anything malformed, and hands all files to SafeFileSet at
 * once.
 */
#include "tools/import/mesh_import.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

#include "files/safe_file.h"
#include "render/texture_reader.h"
#include "scene/mesh_writer.h"
#include "tools/import/texture_png.h"

namespace fs = std::filesystem;

namespace {

// One output file: a bare name inside the data directory and its whole contents, carried across
// the pipe as they are.
struct OutputFile {
    std::string name;
    std::string bytes;
};

// File names in the data directory: letters, digits, '.', '-' and '_' only,
// so that a name survives the archive and every file system.
std::string file_safe(const std::string& text) {
    std::string out;
    // Traced: "../a b" becomes ".._a_b", then loses its leading dots to give "_a_b"; a text of
    // only dots, such as "...", comes out empty, which callers treat as no name.
    for (char c : text) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
    while (!out.empty() && out[0] == '.') out.erase(0, 1);
    return out;
}

std::string lower_case(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string number(float value) {
    char text[32];
    // Six significant digits in the shortest form: 0.5f gives "0.5", 1234567 gives "1.23457e+06".
    std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
    return text;
}

// `extra` goes in raw just before "/>", so it must already be a well-formed, escaped attribute
// list. Example: "  <diffuse r=\"1\" g=\"1\" b=\"1\" a=\"1\"/>".
std::string colour_element(const char* element, const aiColor4D& c, const std::string& extra = "") {
    return std::string("  <") + element + " r=\"" + number(c.r) + "\" g=\"" + number(c.g) + "\" b=\"" + number(c.b) +
           "\" a=\"" + number(c.a) + "\"" + extra + "/>\n";
}

// Escapes only what would end or confuse a double-quoted attribute value; '>' and single quotes
// pass through unchanged.
std::string xml_attribute(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

// The base texture of a material: what Assimp calls diffuse, or the glTF base colour.
bool base_texture(const aiMaterial& material, aiString& path) {
    // The glTF base colour is tried only when slot 0 has no diffuse texture.
    return material.GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS ||
           material.GetTexture(aiTextureType_BASE_COLOR, 0, &path) == AI_SUCCESS;
}

// Turns the model into the files' bytes, all in memory. Runs in the child
// process (see mesh_import below): Assimp meets the model here and nowhere else.
class Converter {
public:
    // Keeps references to the options and the result, so both must outlive the Converter;
    // model_dir_ is where relative texture references are resolved.
    Converter(const MeshImportOptions& options, const std::string& name, MeshImportResult& result)
        : options_(options), result_(result), name_(name), model_dir_(fs::path(options.model).parent_path()) {}

    // The importer owns the scene, so scene_ is valid only while run is on the stack; every build
    // step is therefore called from here.
    bool run(std::vector<OutputFile>& files, std::string& error) {
        Assimp::Importer importer;
        // Points and lines are sorted into meshes of their own, which are left
        // out below (a model of nothing else then says so). The validation
        // step refuses what a damaged file left inconsistent (a face naming
        // a vertex the mesh does not have, say) before any later step or
        // the code below indexes by it.
        const unsigned flags = aiProcess_ValidateDataStructure | aiProcess_Triangulate | aiProcess_GenSmoothNormals |
                               aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices |
                               aiProcess_SortByPType | aiProcess_FindInvalidData;
        const aiScene* scene = importer.ReadFile(options_.model, flags);
        // Normals are made from the model's own (counter-clockwise) winding,
        // so the turn into left-handed space comes after, in a pass of its own:
        // in one pass the winding is flipped first and made normals point inward.
        if (scene) scene = importer.ApplyPostProcessing(aiProcess_ConvertToLeftHanded);
        if (!scene) return fail(error, "cannot read " + options_.model + ": " + importer.GetErrorString());
        scene_ = scene;

        // The order matters: build_meshes fills material_order_, material_files_, mesh_names_ and
        // the bounds; build_materials reads the first, and scene_file the last two.
        if (!build_meshes(files, error)) return false;
        if (!build_materials(files, error)) return false;
        files.push_back({name_ + ".scene.xml", scene_file()});
        return true;
    }

private:
    bool fail(std::string& error, const std::string& text) {
        error = text;
        return false;
    }

    // One MESH1 mesh in the making; part_of_material lets triangles of one material from several
    // Assimp meshes share one part within this piece.
    struct Piece {
        std::vector<MeshVertex> vertices;
        std::map<unsigned, size_t> part_of_material;  // model material -> index in parts
        std::vector<Mesh1Part> parts;
    };

    // Memoised per material index, so the first call fixes the file name and the order materials
    // are written in; materials that no triangle mesh uses get no file. A nameless material 3
    // becomes "NAME-material3.xml".
    std::string material_file(unsigned index) {
        auto found = material_files_.find(index);
        if (found != material_files_.end()) return found->second;
        aiString name;
        std::string base = scene_->mMaterials[index]->Get(AI_MATKEY_NAME, name) == AI_SUCCESS ? file_safe(name.C_Str()) : "";
        if (base.empty()) base = "material" + std::to_string(index);
        material_order_.push_back(index);
        return material_files_[index] = unique_name(base, ".xml");
    }

    // NAME-BASE.EXT, or NAME-BASE-2.EXT and on when a file of this import has
    // the name already. Names are compared without regard to letter case:
    // the archive finds its entries so, and so do some file systems, so that
    // "Red" and "red" would be one file there.
    std::string unique_name(const std::string& base, const char* extension) {
        // taken_ is shared by materials and textures. For name "car", bases "Red" then "red" give
        // "car-Red.xml" then "car-red-2.xml".
        std::string name = name_ + "-" + base + extension;
        for (int n = 2; !taken_.insert(lower_case(name)).second; ++n)
            name = name_ + "-" + base + "-" + std::to_string(n) + extension;
        return name;
    }

    bool build_meshes(std::vector<OutputFile>& files, std::string& error) {
        // Summed in 64 bits so many large meshes cannot wrap the total; only triangle meshes
        // count, as only they are written.
        uint64_t merged_vertices = 0;
        for (unsigned m = 0; m < scene_->mNumMeshes; ++m)
            if (scene_->mMeshes[m]->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)
                merged_vertices += scene_->mMeshes[m]->mNumVertices;
        if (!options_.split && merged_vertices > kMesh1MaxVertices)
            return fail(error, options_.model + " has " + std::to_string(merged_vertices) +
                                   " vertices once merged; one MESH1 mesh holds at most 65,536 (its indices "
                                   "are 16 bits). Leave out --no-split to write it as several meshes.");
        // Pieces start with one empty piece; a piece's number is its 1-based position, so a stamp
        // of 0 means the vertex is in no piece yet.
        std::vector<Piece> pieces(1);
        for (unsigned m = 0; m < scene_->mNumMeshes; ++m) {
            const aiMesh& mesh = *scene_->mMeshes[m];
            if (!(mesh.mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
            // Where each of this mesh's vertices went in which piece (1-based piece number).
            std::vector<uint32_t> placed(mesh.mNumVertices, 0), stamp(mesh.mNumVertices, 0);
            const std::string material = material_file(mesh.mMaterialIndex);
            for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
                const aiFace& face = mesh.mFaces[f];
                // Faces of other than three indices are skipped and not counted.
                if (face.mNumIndices != 3) continue;
                uint32_t piece_number = uint32_t(pieces.size());
                size_t fresh = 0;
                // Counts the vertices this face would add to the current piece; a new piece is
                // started before any are added, so no triangle spans two pieces. With the piece
                // one vertex below the limit and two fresh vertices, the sum passes it and all
                // three go into a new piece.
                for (int k = 0; k < 3; ++k) fresh += stamp[face.mIndices[k]] != piece_number;
                if (pieces.back().vertices.size() + fresh > kMesh1MaxVertices) {
                    pieces.emplace_back();
                    // The new number makes every earlier stamp stale, so all three vertices count
                    // as fresh in the new piece.
                    piece_number = uint32_t(pieces.size());
                }
                Piece& piece = pieces.back();
                auto part = piece.part_of_material.find(mesh.mMaterialIndex);
                if (part == piece.part_of_material.end()) {
                    part = piece.part_of_material.emplace(mesh.mMaterialIndex, piece.parts.size()).first;
                    piece.parts.push_back(Mesh1Part{material, {}});
                }
                // Taken after the part is found or made; parts gets no push_back until the next
                // face, so the reference holds. Each index is below the piece's vertex count,
                // which the check above keeps within kMesh1MaxVertices.
                std::vector<uint16_t>& indices = piece.parts[part->second].indices;
                for (int k = 0; k < 3; ++k) {
                    const unsigned v = face.mIndices[k];
                    if (stamp[v] != piece_number) {
                        stamp[v] = piece_number;
                        placed[v] = uint32_t(piece.vertices.size());
                        piece.vertices.push_back(vertex(mesh, v));
                    }
                    indices.push_back(uint16_t(placed[v]));
                }
                ++result_.triangles;
            }
        }
        // Reached when the model held only points and lines, or no meshes at all.
        if (result_.triangles == 0) return fail(error, options_.model + " has no triangles to import");

        for (size_t i = 0; i < pieces.size(); ++i) {
            std::string bytes;
            if (!mesh1_encode(pieces[i].vertices, pieces[i].parts, bytes))
                return fail(error, "internal error: a mesh over the MESH1 limits");  // the split above prevents it
            // One piece is "NAME.mesh"; several are "NAME-1.mesh", "NAME-2.mesh" and on, numbered
            // from 1.
            mesh_names_.push_back(pieces.size() == 1 ? name_ + ".mesh" : name_ + "-" + std::to_string(i + 1) + ".mesh");
            files.push_back({mesh_names_.back(), std::move(bytes)});
            // Counts vertices as written, so duplicates made by a split are included.
            result_.vertices += uint32_t(pieces[i].vertices.size());
            for (const MeshVertex& v : pieces[i].vertices) {
                // The bounds cover scaled, pre-transformed positions, the same space scene_file
                // places the light in.
                lo_ = {std::min(lo_.x, v.x), std::min(lo_.y, v.y), std::min(lo_.z, v.z)};
                hi_ = {std::max(hi_.x, v.x), std::max(hi_.y, v.y), std::max(hi_.z, v.z)};
            }
        }
        result_.meshes = uint32_t(pieces.size());
        return true;
    }

    MeshVertex vertex(const aiMesh& mesh, unsigned v) const {
        const float s = options_.scale;
        const aiVector3D& p = mesh.mVertices[v];
        // Positions are scaled; a mesh without normals or texture coordinates leaves them at 0.
        MeshVertex out{p.x * s, p.y * s, p.z * s, 0, 0, 0, 0xFFFFFFFFu, 0, 0};
        if (mesh.mNormals) {
            aiVector3D n = mesh.mNormals[v];
            const float length = n.Length();
            // Normals are renormalised only when the length is positive and finite; a zero or
            // non-finite normal is kept as given.
            if (length > 0 && std::isfinite(length)) n /= length;
            out.nx = n.x, out.ny = n.y, out.nz = n.z;
        }
        if (mesh.mTextureCoords[0]) out.u = mesh.mTextureCoords[0][v].x, out.v = mesh.mTextureCoords[0][v].y;
        return out;
    }

    bool build_materials(std::vector<OutputFile>& files, std::string& error) {
        for (unsigned index : material_order_) {
            const aiMaterial& material = *scene_->mMaterials[index];
            aiColor4D diffuse(1, 1, 1, 1), ambient, emissive(0, 0, 0, 1), specular(0, 0, 0, 1);
            if (material.Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) != AI_SUCCESS)
                material.Get(AI_MATKEY_BASE_COLOR, diffuse);
            float opacity = 1;
            // Only an opacity in [0, 1) replaces the alpha: 0.4 sets diffuse.a to 0.4 and later
            // adds the blend element, while 1.5 or -1 is ignored.
            if (material.Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS && opacity >= 0 && opacity < 1) diffuse.a = opacity;
            diffuse.a = std::min(diffuse.a, 1.0f);
            // A model without an ambient colour (glTF has none) would be black
            // wherever no light falls; its own diffuse colour is the sound guess.
            if (material.Get(AI_MATKEY_COLOR_AMBIENT, ambient) != AI_SUCCESS ||
                (ambient.r == 0 && ambient.g == 0 && ambient.b == 0))
                ambient = aiColor4D(diffuse.r, diffuse.g, diffuse.b, 1);
            material.Get(AI_MATKEY_COLOR_EMISSIVE, emissive);
            material.Get(AI_MATKEY_COLOR_SPECULAR, specular);
            float power = 1, strength = 1;
            material.Get(AI_MATKEY_SHININESS, power);
            material.Get(AI_MATKEY_SHININESS_STRENGTH, strength);
            // Written as a negation so that NaN, which fails every comparison, also becomes 1.
            if (!(power >= 1)) power = 1;
            int two_sided = 0;
            material.Get(AI_MATKEY_TWOSIDED, two_sided);

            std::string xml = "<?xml version=\"1.0\"?>\n<material>\n";
            xml += colour_element("diffuse", diffuse);
            // Only the diffuse alpha comes from the model; ambient and specular are written opaque
            // and emissive with alpha 0.
            ambient.a = 1;
            xml += colour_element("ambient", ambient);
            emissive.a = 0;
            xml += colour_element("emissive", emissive);
            specular.a = 1;
            xml += colour_element("specular", specular,
                                  " shinyness=\"" + number(strength) + "\" power=\"" + number(power) + "\"");
            aiString texture_path;
            if (base_texture(material, texture_path)) {
                std::string texture;
                // A texture that cannot be read or converted fails the whole import, not just this
                // material.
                if (!texture_file(texture_path.C_Str(), files, texture, error)) return false;
                xml += "  <texture file=\"" + xml_attribute(texture) + "\"/>\n";
            }
            if (diffuse.a < 1) xml += "  <blend srcblend=\"srcalpha\" dstblend=\"invsrcalpha\"/>\n";
            if (two_sided) xml += "  <cull mode=\"none\"/>\n";
            xml += "</material>\n";
            files.push_back({material_files_[index], xml});
            ++result_.materials;
        }
        return true;
    }

    // The PNG for a texture the model names, made once per texture.
    bool texture_file(const std::string& reference, std::vector<OutputFile>& files, std::string& name, std::string& error) {
        // Keyed by the reference string, so two materials naming one texture share one PNG.
        auto known = texture_names_.find(reference);
        if (known != texture_names_.end()) {
            name = known->second;
            return true;
        }
        std::string bytes, stem, png, reason;
        std::string what = "the texture " + reference + " of " + options_.model;
        if (const aiTexture* embedded = scene_->GetEmbeddedTexture(reference.c_str())) {
            stem = embedded->mFilename.length ? fs::path(embedded->mFilename.C_Str()).stem().string() : "";
            // The fallback number is the count of distinct references handled so far.
            if (stem.empty()) stem = "texture" + std::to_string(texture_names_.size());
            what = "the texture embedded in " + options_.model;
            // A height of 0 marks compressed file data mWidth bytes long; otherwise the texture is
            // raw texels, checked against the cap before its pixel buffer is allocated.
            if (embedded->mHeight == 0) {
                bytes.assign(reinterpret_cast<const char*>(embedded->pcData), embedded->mWidth);
            } else if (embedded->mWidth > kMaxTextureSide || embedded->mHeight > kMaxTextureSide) {
                return fail(error, "cannot use " + what + ": it is " + std::to_string(embedded->mWidth) + " x " +
                                       std::to_string(embedded->mHeight) + " pixels; the engine takes at most " +
                                       std::to_string(kMaxTextureSide) + " on a side");
            } else {
                std::vector<unsigned char> rgba(size_t(embedded->mWidth) * embedded->mHeight * 4);
                for (size_t i = 0; i < size_t(embedded->mWidth) * embedded->mHeight; ++i) {
                    const aiTexel& t = embedded->pcData[i];
                    // Copied field by field into r, g, b, a order, whatever order aiTexel keeps
                    // them in.
                    rgba[i * 4] = t.r, rgba[i * 4 + 1] = t.g, rgba[i * 4 + 2] = t.b, rgba[i * 4 + 3] = t.a;
                }
                if (!png_of_pixels(rgba.data(), embedded->mWidth, embedded->mHeight, bytes, reason))
                    return fail(error, "cannot use " + what + ": " + reason);
            }
        } else {
            std::string relative = reference;
            std::replace(relative.begin(), relative.end(), '\\', '/');  // written on another system
            // Relative references are taken from the model's directory: "maps\\wood.jpg" beside
            // "/m/car.obj" becomes "/m/maps/wood.jpg", stem "wood".
            fs::path path = fs::path(relative).is_absolute() ? fs::path(relative) : model_dir_ / relative;
            if (!read_texture_file(path.string(), bytes, reason))
                return fail(error, "cannot read the texture " + path.string() + " that " + options_.model +
                                       " names: " + reason);
            stem = path.stem().string();
        }
        // Embedded or on disk, every texture passes texture_png: size-checked, converted to PNG
        // when it is not one, and test-decoded by the engine's reader.
        if (!texture_png(bytes, png, reason)) return fail(error, "cannot use " + what + ": " + reason);
        std::string base = file_safe(stem);
        if (base.empty()) base = "texture";
        // A stem of "wood" with name "car" gives "car-wood.png".
        name = unique_name(base, ".png");
        texture_names_[reference] = name;
        files.push_back({name, std::move(png)});
        ++result_.textures;
        return true;
    }

    std::string scene_file() const {
        // Radius is half the box diagonal: for a cube from -1 to 1 it is about 1.732, placing the
        // light near (-2.598, 3.464, -4.330).
        const Vec3 centre{(lo_.x + hi_.x) / 2, (lo_.y + hi_.y) / 2, (lo_.z + hi_.z) / 2};
        const float dx = hi_.x - lo_.x, dy = hi_.y - lo_.y, dz = hi_.z - lo_.z;
        float radius = std::sqrt(dx * dx + dy * dy + dz * dz) / 2;
        // All vertices at one point give radius 0, and NaN fails the test too; both fall back to
        // 1.
        if (!(radius > 0)) radius = 1;
        std::string xml = "<?xml version=\"1.0\"?>\n<!-- Written by korvtool mesh import from " +
                          fs::path(options_.model).filename().string() + " -->\n<scene>\n"
                          "  <ambient r=\"0.3\" g=\"0.3\" b=\"0.3\"/>\n";
        for (const std::string& mesh : mesh_names_) xml += "  <object mesh=\"" + xml_attribute(mesh) + "\"/>\n";
        // Above, to the left and in front, as a key light stands for a camera on the -z side.
        xml += "  <light>\n    <position x=\"" + number(centre.x - radius * 1.5f) + "\" y=\"" +
               number(centre.y + radius * 2) + "\" z=\"" + number(centre.z - radius * 2.5f) +
               "\"/>\n    <diffuse r=\"1\" g=\"1\" b=\"1\"/>\n  </light>\n</scene>\n";
        return xml;
    }

    const MeshImportOptions& options_;
    MeshImportResult& result_;
    const std::string name_;
    const fs::path model_dir_;
    const aiScene* scene_ = nullptr;
    std::map<unsigned, std::string> material_files_;
    std::vector<unsigned> material_order_;
    std::set<std::string> taken_;  // in lower case
    std::map<std::string, std::string> texture_names_;
    std::vector<std::string> mesh_names_;
    // Start inverted so that the first vertex sets both corners.
    Vec3 lo_{FLT_MAX, FLT_MAX, FLT_MAX}, hi_{-FLT_MAX, -FLT_MAX, -FLT_MAX};
};

// The child's answer: the counts, then each file's name and bytes, sizes as
// fixed-width numbers in front.
void put_number(std::string& out, uint64_t value) {
    // Eight bytes, least significant first: 258 is written as 02 01 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) out += char(value >> (8 * i));
}

bool take_number(const std::string& in, size_t& at, uint64_t& value) {
    // Subtracting keeps the test from overflowing; at never passes the size, since every advance
    // is checked first.
    if (in.size() - at < 8) return false;
    value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t(uint8_t(in[at + size_t(i)])) << (8 * i);
    at += 8;
    return true;
}

bool take_text(const std::string& in, size_t& at, std::string& text) {
    uint64_t size = 0;
    // A declared size larger than what remains fails here, before substr, so a bogus length never
    // allocates.
    if (!take_number(in, at, size) || in.size() - at < size) return false;
    text = in.substr(at, size_t(size));
    at += size_t(size);
    return true;
}

// Layout: five counts, the file count, then for each file its name length, name, byte length and
// bytes. A file "a.mesh" of 10 bytes adds 8 + 6 + 8 + 10 = 32 bytes.
std::string encode_answer(const MeshImportResult& counts, const std::vector<OutputFile>& files) {
    std::string out;
    for (uint64_t n : {counts.vertices, counts.triangles, counts.meshes, counts.materials, counts.textures})
        put_number(out, n);
    put_number(out, files.size());
    for (const OutputFile& file : files) {
        put_number(out, file.name.size());
        out += file.name;
        put_number(out, file.bytes.size());
        out += file.bytes;
    }
    return out;
}

// Also checks what the child sent as a careful reader would: a whole
// answer, and every name one file of the data directory, each once.
bool decode_answer(const std::string& in, MeshImportResult& counts, std::vector<OutputFile>& files) {
    // Six numbers, each within 32 bits; the sixth is how many files follow.
    size_t at = 0;
    uint64_t n[6];
    for (uint64_t& value : n)
        if (!take_number(in, at, value) || value > UINT32_MAX) return false;
    counts.vertices = uint32_t(n[0]), counts.triangles = uint32_t(n[1]), counts.meshes = uint32_t(n[2]);
    counts.materials = uint32_t(n[3]), counts.textures = uint32_t(n[4]);
    std::set<std::string> names;
    for (uint64_t i = 0; i < n[5]; ++i) {
        OutputFile file;
        if (!take_text(in, at, file.name) || !take_text(in, at, file.bytes)) return false;
        // A name changed by file_safe holds a slash, a leading dot or another character a file
        // name must not have; a name equal to another in lower case is a duplicate.
        if (file.name.empty() || file_safe(file.name) != file.name || !names.insert(lower_case(file.name)).second)
            return false;
        files.push_back(std::move(file));
    }
    // Bytes left over after the last file also make the answer damaged.
    return at == in.size();
}

}  // namespace

bool mesh_import(const MeshImportOptions& options, MeshImportResult& result, std::string& error) {
    result = MeshImportResult{};
    error.clear();
    // Written as a negation so that NaN is refused along with 0 and negatives.
    if (!(options.scale > 0.0f) || !std::isfinite(options.scale)) {
        error = "the scale must be a number above 0";
        return false;
    }
    const fs::path model(options.model);
    std::error_code ec;
    if (!fs::is_regular_file(model, ec)) {
        error = "cannot read " + options.model + ": " + (fs::exists(model, ec) ? "not a regular file" : "no such file");
        return false;
    }
    {
        // Opened once in the parent so a permission error is reported with its system text before
        // any child is started.
        std::ifstream probe(model, std::ios::binary);
        if (!probe) {
            error = "cannot read " + options.model + ": " + std::strerror(errno);
            return false;
        }
    }
    // Without --name the stem is made file-safe ("my car.obj" gives "my_car"); a given name must
    // already be file-safe, so "my car" is refused.
    const std::string name = options.name.empty() ? file_safe(model.stem().string()) : options.name;
    if (name.empty() || file_safe(name) != name) {
        error = "the name '" + name + "' must be letters, digits, '.', '-' or '_' (give one with --name)";
        return false;
    }

    // Model readers are large and meet files made by anyone: one that
    // crashes, loops or swallows memory on a hostile file takes only the
    // child with it.
    std::string answer;
    // Runs in the child: `out` carries either the failure text or the encoded answer, and an
    // exception becomes a Failed outcome rather than a crash.
    const ChildOutcome outcome = run_in_child(options.limits, [&](std::string& out) {
        MeshImportResult counts;
        std::vector<OutputFile> files;
        try {
            if (!Converter(options, name, counts).run(files, out)) return false;
        } catch (const std::exception& e) {
            out = "cannot read " + options.model + ": " + e.what();
            return false;
        }
        out = encode_answer(counts, files);
        return true;
    }, answer);
    if (outcome == ChildOutcome::Died) {
        // `answer` holds a reason such as "crashed (signal 11)", which completes this sentence.
        error = "cannot read " + options.model + ": the model reader " + answer;
        return false;
    }
    if (outcome == ChildOutcome::Failed) {
        error = answer;
        return false;
    }
    std::vector<OutputFile> files;
    if (!decode_answer(answer, result, files)) {
        // decode_answer may have filled some counts before failing, so they are cleared.
        result = MeshImportResult{};
        error = "cannot read " + options.model + ": the model reader gave a damaged answer";
        return false;
    }
    result.name = name;

    const fs::path dir(options.data_dir);
    fs::create_directories(dir, ec);
    // ec is reused from the checks above, but create_directories sets it afresh either way.
    if (ec || !fs::is_directory(dir)) {
        error = "cannot make " + dir.string() + ": " + (ec ? ec.message() : "not a directory");
        result = MeshImportResult{};
        return false;
    }
    SafeFileSet set;
    for (const OutputFile& file : files) {
        // The loop stops at the first add that fails; commit's result then decides the outcome,
        // with set.error() as the message.
        if (!set.add((dir / file.name).string(), file.bytes.data(), file.bytes.size())) break;
    }
    if (!set.commit()) {
        error = set.error();
        result = MeshImportResult{};
        return false;
    }
    // File names are reported only once every file is in place, in the order the child made them.
    for (const OutputFile& file : files) result.files.push_back(file.name);
    return true;
}
