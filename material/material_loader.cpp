// MaterialCache::load: a material file into a Material.
#include <cstring>
#include <memory>

#include "material/material.h"
#include "resources/xml_file.h"

namespace {

// Pairs an attribute's text, as written in a material file, with the device constant it selects.
struct NamedValue {
    const char* name;
    int32_t value;
};

// Names are matched by exact, case-sensitive comparison, so "One" or "ONE" is not found and
// read_named throws for it.
constexpr NamedValue kBlendFactors[] = {
    {"zero", D3DBLEND_ZERO},
    {"one", D3DBLEND_ONE},
    {"srccolor", D3DBLEND_SRCCOLOR},
    {"invsrccolor", D3DBLEND_INVSRCCOLOR},
    {"srcalpha", D3DBLEND_SRCALPHA},
    {"invsrcalpha", D3DBLEND_INVSRCALPHA},
    {"destalpha", D3DBLEND_DESTALPHA},
    {"invdestalpha", D3DBLEND_INVDESTALPHA},
    {"destcolor", D3DBLEND_DESTCOLOR},
    {"invdestcolor", D3DBLEND_INVDESTCOLOR},
    {"srcalphasat", D3DBLEND_SRCALPHASAT},
    {"bothsrcalpha", D3DBLEND_BOTHSRCALPHA},
    {"bothinvsrcalpha", D3DBLEND_BOTHINVSRCALPHA},
    {"blendfactor", D3DBLEND_BLENDFACTOR},
    {"invblendfactor", D3DBLEND_INVBLENDFACTOR},
};
constexpr NamedValue kZBufferModes[] = {{"false", D3DZB_FALSE}, {"true", D3DZB_TRUE}, {"usew", D3DZB_USEW}};
constexpr NamedValue kCullModes[] = {{"none", D3DCULL_NONE}, {"cw", D3DCULL_CW}, {"ccw", D3DCULL_CCW}};

template <size_t N>
bool lookup(const NamedValue (&table)[N], const char* name, int32_t& value) {
    // A linear scan where the first matching entry wins; with no match `value` is left as it was
    // and false is returned.
    for (const NamedValue& entry : table) {
        if (!std::strcmp(entry.name, name)) {
            value = entry.value;
            return true;
        }
    }
    return false;
}

// An attribute that names one of `table`'s entries; a missing attribute leaves
// `field` as it was, an unknown name fails with `invalid`.
template <size_t N>
void read_named(const TiXmlElement& element, const char* attribute, const NamedValue (&table)[N], int32_t& field,
                const char* invalid) {
    const char* value = element.Attribute(attribute);
    if (value && !lookup(table, value, field)) throw Failure(invalid);
}

void read_specular(const TiXmlElement& element, Material& material) {
    parse_color(&element, material.specular);
    const char* shinyness = element.Attribute("shinyness");
    // std::atof gives 0 for text that is not a number. A missing shinyness is 0, and apply
    // multiplies the specular colour by it, so the highlight disappears unless the file sets one;
    // a missing power is 1.
    material.shinyness = shinyness ? static_cast<float>(std::atof(shinyness)) : 0.0f;
    const char* power = element.Attribute("power");
    material.power = power ? static_cast<float>(std::atof(power)) : 1.0f;
}

void read_zbuffer(const TiXmlElement& element, Material& material) {
    // A missing "mode" keeps whatever zbuffer_mode the Material started with.
    read_named(element, "mode", kZBufferModes, material.zbuffer_mode, "invalid zbuffer mode");
    // Only the exact "false" turns depth writes off.
    if (const char* test = element.Attribute("test")) material.zbuffer_write = std::strcmp(test, "false") != 0;
}

// Dispatches on the element's tag. An unknown tag is ignored without error, and a repeated tag
// overwrites only the fields its own attributes set, so the last occurrence wins.
void read_setting(const TiXmlElement& element, Material& material, TextureCache& textures) {
    const char* name = element.Value();
    if (!std::strcmp(name, "emissive")) {
        parse_color(&element, material.emissive);
    } else if (!std::strcmp(name, "ambient")) {
        parse_color(&element, material.ambient);
    } else if (!std::strcmp(name, "diffuse")) {
        parse_color(&element, material.diffuse);
    } else if (!std::strcmp(name, "specular")) {
        read_specular(element, material);
    } else if (!std::strcmp(name, "zbuffer")) {
        read_zbuffer(element, material);
    } else if (!std::strcmp(name, "cull")) {
        read_named(element, "mode", kCullModes, material.cull_mode, "invalid cull mode");
    } else if (!std::strcmp(name, "blend")) {
        read_named(element, "srcblend", kBlendFactors, material.srcblend, "invalid srcblend");
        read_named(element, "dstblend", kBlendFactors, material.dstblend, "invalid dstblend");
    } else if (!std::strcmp(name, "texture")) {
        // A texture or envmap element without "file" keeps the earlier texture; each one with a
        // file asks the texture cache.
        if (const char* file = element.Attribute("file")) material.texture = textures.get(file);
    } else if (!std::strcmp(name, "envmap")) {
        if (const char* file = element.Attribute("file")) material.envmap = textures.get(file);
    }
}

}  // namespace

// Unlike read_named, an unknown name does not throw: it gives 0, the starting value of `value`.
int32_t blend_factor_from_name(const char* name) {
    int32_t value = 0;
    return lookup(kBlendFactors, name, value) ? value : 0;
}

Material* MaterialCache::load(std::string name) {
    // Both this call and root_element throw Failure: for a missing file, a parse error or a
    // document without a root element.
    std::unique_ptr<TiXmlDocument> document = load_xml_file(name);
    const TiXmlElement& root = root_element(*document);
    // Held in a unique_ptr so that a Failure thrown by any read_setting frees the half-built
    // Material; release() then hands ownership to the caller only on success.
    auto material = std::make_unique<Material>();
    // Comments and text carry their content as their name; only elements count.
    for (const TiXmlElement* child = root.FirstChildElement(); child; child = child->NextSiblingElement())
        read_setting(*child, *material, textures);
    return material.release();
}
