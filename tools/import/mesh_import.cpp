#include "tools/import/mesh_import.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "scene/mesh_writer.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace fs = std::filesystem;

namespace {

struct OutputFile {
    std::string name;
    std::string bytes;
};

// File names in the data directory: letters, digits, '.', '-' and '_' only,
// so that a name survives the archive and every file system.
std::string file_safe(const std::string& text) {
    std::string out;
    for (char c : text) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
    while (!out.empty() && out[0] == '.') out.erase(0, 1);
    return out;
}

std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
    return text;
}

std::string colour_element(const char* element, const aiColor4D& c, const std::string& extra = "") {
    return std::string("  <") + element + " r=\"" + number(c.r) + "\" g=\"" + number(c.g) + "\" b=\"" + number(c.b) +
           "\" a=\"" + number(c.a) + "\"" + extra + "/>\n";
}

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

void append_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

bool png_of_rgba(const unsigned char* rgba, int width, int height, std::string& out) {
    out.clear();
    return stbi_write_png_to_func(append_bytes, &out, width, height, 4, rgba, width * 4) != 0;
}

bool read_file(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool is_png(const std::string& bytes) { return bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0; }

// The base texture of a material: what Assimp calls diffuse, or the glTF base colour.
bool base_texture(const aiMaterial& material, aiString& path) {
    return material.GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS ||
           material.GetTexture(aiTextureType_BASE_COLOR, 0, &path) == AI_SUCCESS;
}

class Importer {
public:
    Importer(const MeshImportOptions& options, MeshImportResult& result) : options_(options), result_(result) {}

    bool run(std::string& error) {
        if (!(options_.scale > 0.0f) || !std::isfinite(options_.scale)) return fail(error, "the scale must be a number above 0");
        const fs::path model(options_.model);
        std::error_code ec;
        if (!fs::is_regular_file(model, ec)) return fail(error, "cannot read " + options_.model + ": no such file");
        {
            std::ifstream probe(model, std::ios::binary);
            if (!probe) return fail(error, "cannot read " + options_.model + ": " + std::strerror(errno));
        }
        name_ = options_.name.empty() ? file_safe(model.stem().string()) : options_.name;
        if (name_.empty() || file_safe(name_) != name_)
            return fail(error, "the name '" + name_ + "' must be letters, digits, '.', '-' or '_' (give one with --name)");
        result_.name = name_;
        model_dir_ = model.parent_path();

        Assimp::Importer importer;
        // Points and lines are sorted into meshes of their own, which are left
        // out below (a model of nothing else then says so).
        const unsigned flags = aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_JoinIdenticalVertices |
                               aiProcess_PreTransformVertices | aiProcess_SortByPType | aiProcess_FindInvalidData;
        const aiScene* scene = importer.ReadFile(options_.model, flags);
        // Normals are made from the model's own (counter-clockwise) winding,
        // so the turn into left-handed space comes after, in a pass of its own:
        // in one pass the winding is flipped first and made normals point inward.
        if (scene) scene = importer.ApplyPostProcessing(aiProcess_ConvertToLeftHanded);
        if (!scene) return fail(error, "cannot import " + options_.model + ": " + importer.GetErrorString());
        scene_ = scene;

        std::vector<OutputFile> files;
        if (!build_meshes(files, error)) return false;
        if (!build_materials(files, error)) return false;
        files.push_back({name_ + ".scene.xml", scene_file()});
        return write_all(files, error);
    }

private:
    bool fail(std::string& error, const std::string& text) {
        error = text;
        return false;
    }

    struct Piece {
        std::vector<MeshVertex> vertices;
        std::map<unsigned, size_t> part_of_material;  // model material -> index in parts
        std::vector<Mesh1Part> parts;
    };

    std::string material_file(unsigned index) {
        auto found = material_files_.find(index);
        if (found != material_files_.end()) return found->second;
        aiString name;
        std::string base = scene_->mMaterials[index]->Get(AI_MATKEY_NAME, name) == AI_SUCCESS ? file_safe(name.C_Str()) : "";
        if (base.empty()) base = "material" + std::to_string(index);
        std::string file = name_ + "-" + base + ".xml";
        for (int n = 2; taken_.count(file); ++n) file = name_ + "-" + base + "-" + std::to_string(n) + ".xml";
        taken_.insert({file, 1});
        material_order_.push_back(index);
        return material_files_[index] = file;
    }

    bool build_meshes(std::vector<OutputFile>& files, std::string& error) {
        uint64_t merged_vertices = 0;
        for (unsigned m = 0; m < scene_->mNumMeshes; ++m)
            if (scene_->mMeshes[m]->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)
                merged_vertices += scene_->mMeshes[m]->mNumVertices;
        if (!options_.split && merged_vertices > kMesh1MaxVertices)
            return fail(error, options_.model + " has " + std::to_string(merged_vertices) +
                                   " vertices once merged; one MESH1 mesh holds at most 65,536 (its indices "
                                   "are 16 bits). Leave out --no-split to write it as several meshes.");
        std::vector<Piece> pieces(1);
        for (unsigned m = 0; m < scene_->mNumMeshes; ++m) {
            const aiMesh& mesh = *scene_->mMeshes[m];
            if (!(mesh.mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
            // Where each of this mesh's vertices went in which piece (1-based piece number).
            std::vector<uint32_t> placed(mesh.mNumVertices, 0), stamp(mesh.mNumVertices, 0);
            const std::string material = material_file(mesh.mMaterialIndex);
            for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
                const aiFace& face = mesh.mFaces[f];
                if (face.mNumIndices != 3) continue;
                uint32_t piece_number = uint32_t(pieces.size());
                size_t fresh = 0;
                for (int k = 0; k < 3; ++k) fresh += stamp[face.mIndices[k]] != piece_number;
                if (pieces.back().vertices.size() + fresh > kMesh1MaxVertices) {
                    pieces.emplace_back();
                    piece_number = uint32_t(pieces.size());
                }
                Piece& piece = pieces.back();
                auto part = piece.part_of_material.find(mesh.mMaterialIndex);
                if (part == piece.part_of_material.end()) {
                    part = piece.part_of_material.emplace(mesh.mMaterialIndex, piece.parts.size()).first;
                    piece.parts.push_back(Mesh1Part{material, {}});
                }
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
        if (result_.triangles == 0) return fail(error, options_.model + " has no triangles to import");

        for (size_t i = 0; i < pieces.size(); ++i) {
            std::string bytes;
            if (!mesh1_encode(pieces[i].vertices, pieces[i].parts, bytes))
                return fail(error, "internal error: a mesh over the MESH1 limits");  // the split above prevents it
            mesh_names_.push_back(pieces.size() == 1 ? name_ + ".mesh" : name_ + "-" + std::to_string(i + 1) + ".mesh");
            files.push_back({mesh_names_.back(), std::move(bytes)});
            result_.vertices += uint32_t(pieces[i].vertices.size());
            for (const MeshVertex& v : pieces[i].vertices) {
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
        MeshVertex out{p.x * s, p.y * s, p.z * s, 0, 0, 0, 0xFFFFFFFFu, 0, 0};
        if (mesh.mNormals) {
            aiVector3D n = mesh.mNormals[v];
            const float length = n.Length();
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
            if (!(power >= 1)) power = 1;
            int two_sided = 0;
            material.Get(AI_MATKEY_TWOSIDED, two_sided);

            std::string xml = "<?xml version=\"1.0\"?>\n<material>\n";
            xml += colour_element("diffuse", diffuse);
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
        auto known = texture_names_.find(reference);
        if (known != texture_names_.end()) {
            name = known->second;
            return true;
        }
        std::string bytes, stem;
        std::string raw_png;
        if (const aiTexture* embedded = scene_->GetEmbeddedTexture(reference.c_str())) {
            stem = embedded->mFilename.length ? fs::path(embedded->mFilename.C_Str()).stem().string() : "";
            if (stem.empty()) stem = "texture" + std::to_string(texture_names_.size());
            if (embedded->mHeight == 0) {
                bytes.assign(reinterpret_cast<const char*>(embedded->pcData), embedded->mWidth);
            } else {
                std::vector<unsigned char> rgba(size_t(embedded->mWidth) * embedded->mHeight * 4);
                for (size_t i = 0; i < size_t(embedded->mWidth) * embedded->mHeight; ++i) {
                    const aiTexel& t = embedded->pcData[i];
                    rgba[i * 4] = t.r, rgba[i * 4 + 1] = t.g, rgba[i * 4 + 2] = t.b, rgba[i * 4 + 3] = t.a;
                }
                if (!png_of_rgba(rgba.data(), int(embedded->mWidth), int(embedded->mHeight), raw_png))
                    return fail(error, "cannot convert the texture embedded in " + options_.model + " to PNG");
                bytes = raw_png;
            }
        } else {
            std::string relative = reference;
            std::replace(relative.begin(), relative.end(), '\\', '/');  // written on another system
            fs::path path = fs::path(relative).is_absolute() ? fs::path(relative) : model_dir_ / relative;
            if (!read_file(path, bytes))
                return fail(error, "cannot read the texture " + path.string() + " that " + options_.model + " names");
            stem = path.stem().string();
        }
        if (!is_png(bytes)) {
            int width = 0, height = 0, channels = 0;
            unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                          int(bytes.size()), &width, &height, &channels, 4);
            if (!pixels)
                return fail(error, "cannot convert the texture " + reference + " of " + options_.model + " to PNG: " +
                                       stbi_failure_reason());
            bool ok = png_of_rgba(pixels, width, height, raw_png);
            stbi_image_free(pixels);
            if (!ok) return fail(error, "cannot convert the texture " + reference + " to PNG");
            bytes = raw_png;
        }
        std::string base = file_safe(stem);
        if (base.empty()) base = "texture";
        name = name_ + "-" + base + ".png";
        for (int n = 2; taken_.count(name); ++n) name = name_ + "-" + base + "-" + std::to_string(n) + ".png";
        taken_.insert({name, 1});
        texture_names_[reference] = name;
        files.push_back({name, std::move(bytes)});
        ++result_.textures;
        return true;
    }

    std::string scene_file() const {
        const Vec3 centre{(lo_.x + hi_.x) / 2, (lo_.y + hi_.y) / 2, (lo_.z + hi_.z) / 2};
        const float dx = hi_.x - lo_.x, dy = hi_.y - lo_.y, dz = hi_.z - lo_.z;
        float radius = std::sqrt(dx * dx + dy * dy + dz * dz) / 2;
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

    bool write_all(std::vector<OutputFile>& files, std::string& error) {
        const fs::path dir(options_.data_dir);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir)) return fail(error, "cannot make " + dir.string() + ": " + (ec ? ec.message() : "not a directory"));
        std::vector<fs::path> parts;
        auto discard = [&] {
            std::error_code ignored;
            for (const fs::path& p : parts) fs::remove(p, ignored);
        };
        for (const OutputFile& file : files) {
            fs::path part = dir / (file.name + ".part");
            parts.push_back(part);
            std::FILE* out = std::fopen(part.c_str(), "wb");
            bool ok = out && std::fwrite(file.bytes.data(), 1, file.bytes.size(), out) == file.bytes.size();
            const int saved = errno;
            if (out) ok = std::fclose(out) == 0 && ok;
            if (!ok) {
                discard();
                return fail(error, "cannot write " + (dir / file.name).string() + ": " + std::strerror(saved ? saved : EIO));
            }
        }
        for (size_t i = 0; i < files.size(); ++i) {
            fs::rename(parts[i], dir / files[i].name, ec);
            if (ec) {
                // A rename within one directory hardly fails; if it does, the
                // new files renamed already go too, so no mixed set is left.
                std::error_code ignored;
                for (size_t j = 0; j < i; ++j) fs::remove(dir / files[j].name, ignored);
                discard();
                return fail(error, "cannot write " + (dir / files[i].name).string() + ": " + ec.message());
            }
            result_.files.push_back(files[i].name);
        }
        return true;
    }

    const MeshImportOptions& options_;
    MeshImportResult& result_;
    const aiScene* scene_ = nullptr;
    std::string name_;
    fs::path model_dir_;
    std::map<unsigned, std::string> material_files_;
    std::vector<unsigned> material_order_;
    std::map<std::string, int> taken_;
    std::map<std::string, std::string> texture_names_;
    std::vector<std::string> mesh_names_;
    Vec3 lo_{FLT_MAX, FLT_MAX, FLT_MAX}, hi_{-FLT_MAX, -FLT_MAX, -FLT_MAX};
};

}  // namespace

bool mesh_import(const MeshImportOptions& options, MeshImportResult& result, std::string& error) {
    result = MeshImportResult{};
    Importer importer(options, result);
    if (importer.run(error)) return true;
    result.files.clear();
    return false;
}
