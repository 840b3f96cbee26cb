/*
 * Reads a colour from an XML element's attributes, and destroys a cached Material by releasing its
 * state block before deleting it.
 */
#include "material/material.h"

#include <cstdlib>

#include <tinyxml.h>

namespace {

// A present attribute is read with atof, so text that is not a number gives 0 rather than
// `missing`.
float attribute_or(const TiXmlElement* element, const char* name, float missing) {
    const char* value = element->Attribute(name);
    return value ? static_cast<float>(std::atof(value)) : missing;
}

}  // namespace

void parse_color(const TiXmlNode* node, Color& color) {
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    if (!element) return;
    color.a = attribute_or(element, "a", 1.0f);
    color.b = attribute_or(element, "b", 1.0f);
    color.g = attribute_or(element, "g", 1.0f);
    color.r = attribute_or(element, "r", 1.0f);
}

template <>
void destroy_resource<Material>(Material* material) {
    material->release();
    delete material;
}
