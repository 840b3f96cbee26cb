// Internal to the material and scene loaders: an XML data file read through
// the data-file layer and parsed from memory.
#pragma once

#include <memory>
#include <string>

#include <tinyxml.h>

// Opens `name` with memfile_open and parses it; the text ends at the file's
// first zero byte. Raises "File not found" when the file is nowhere, and
// "line ROW: DESCRIPTION" with the parser's own row and text when it does not
// parse.
std::unique_ptr<TiXmlDocument> load_xml_file(const std::string& name);

// The document's first element. A document without one (only a declaration or
// comments) has nothing to read: raises "no root element".
const TiXmlElement& root_element(const TiXmlDocument& document);
