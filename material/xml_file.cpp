#include "material/xml_file.h"

#include <cstdio>
#include <vector>

#include "platform/failure.h"
#include "resources/memfile.h"

std::unique_ptr<TiXmlDocument> load_xml_file(const std::string& name) {
    MemFile* file = memfile_open(name.c_str());
    if (!file) throw Failure("File not found");
    // The parser wants a terminated text; the file carries none.
    std::vector<char> text(static_cast<size_t>(file->size) + 1, '\0');
    memfile_read(text.data(), 1, file->size, file);
    memfile_close(file);

    auto document = std::make_unique<TiXmlDocument>();
    document->Parse(text.data(), nullptr, TIXML_DEFAULT_ENCODING);
    // Parse's result is null for some valid documents too; the flag is what counts.
    if (document->Error()) {
        const char* description = document->ErrorDesc();
        char message[256];
        std::snprintf(message, sizeof message, "line %i: %s", document->ErrorRow(), description ? description : "");
        throw Failure(message);
    }
    return document;
}

const TiXmlElement& root_element(const TiXmlDocument& document) {
    const TiXmlElement* root = document.FirstChildElement();
    if (!root) throw Failure("no root element");
    return *root;
}
