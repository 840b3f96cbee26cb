#include "resources/xml_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/failure.h"
#include "resources/memfile.h"

namespace {

// The parser descends once per nesting level on the machine stack, so a file
// of a few hundred thousand nested elements would overflow it. Engine files
// nest a handful of levels; anything past this is refused before parsing.
constexpr int kMaxNesting = 1000;

// Past the first `marker` at or after p (or at the terminating zero), counting
// the rows it steps over. A loop of our own rather than strstr: the sanitizers'
// strstr measures the whole rest of the text first, which made a file of many
// short tags quadratic.
const char* skip_past(const char* p, const char* marker, int& row) {
    const size_t length = std::strlen(marker);
    for (; *p; ++p) {
        if (*p == marker[0] && std::strncmp(p, marker, length) == 0) return p + length;
        if (*p == '\n') ++row;
    }
    return p;
}

// The row of the first element that opens past kMaxNesting levels, or 0. Only
// counts, in one pass over the text: comments, CDATA, declarations and quoted
// attribute values are stepped over so that a '<' or '>' in them does not count.
int row_of_excess_nesting(const char* p) {
    int depth = 0, row = 1;
    while (*p) {
        if (*p == '\n') {
            ++row;
            ++p;
        } else if (*p != '<') {
            ++p;
        } else if (!std::strncmp(p, "<!--", 4)) {
            p = skip_past(p + 4, "-->", row);
        } else if (!std::strncmp(p, "<![CDATA[", 9)) {
            p = skip_past(p + 9, "]]>", row);
        } else if (p[1] == '?' || p[1] == '!' || p[1] == '/') {
            if (p[1] == '/' && depth > 0) --depth;
            p = skip_past(p + 1, ">", row);
        } else {
            char quote = 0;
            const char* q = p + 1;
            for (; *q && (quote || *q != '>'); ++q) {
                if (*q == '\n') ++row;
                if (quote && *q == quote) quote = 0;
                else if (!quote && (*q == '"' || *q == '\'')) quote = *q;
            }
            if (*q == '>' && q[-1] != '/' && ++depth > kMaxNesting) return row;
            p = *q ? q + 1 : q;
        }
    }
    return 0;
}

}  // namespace

std::unique_ptr<TiXmlDocument> load_xml_file(const std::string& name) {
    MemFile* file = memfile_open(name.c_str());
    if (!file) throw Failure("File not found");
    // The parser wants a terminated text; the file carries none. In UTF-8 it
    // steps over a whole character from its first byte, without looking for
    // the terminator among the bytes it steps over, so a lead byte just before
    // a zero lands it up to three bytes further on and it reads on from there.
    // The text therefore ends at the file's first zero byte, the nesting check
    // below sees the same text as the parser, and kTerminator zeros behind it
    // leave any such step on a zero inside the buffer.
    constexpr size_t kTerminator = 4;
    const size_t size = static_cast<size_t>(file->size);
    std::vector<char> text(size + kTerminator, '\0');
    memfile_read(text.data(), 1, file->size, file);
    memfile_close(file);
    std::fill(std::find(text.begin(), text.begin() + std::ptrdiff_t(size), '\0'), text.end(), '\0');

    if (int row = row_of_excess_nesting(text.data())) {
        char message[64];
        std::snprintf(message, sizeof message, "line %i: elements nested more than %i deep", row, kMaxNesting);
        throw Failure(message);
    }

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
