// The facts recorded beside the shared RAR fixtures (expected.json), read by a
// small JSON reader that knows just what that file uses.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// One record per entry. The archive name, password and solid flag are copied into every entry of
// that archive.
struct FixtureEntry {
    std::string archive;   // file name in the fixture folder
    std::string password;  // empty: none
    bool solid = false;
    std::string name;
    // Read as JSON doubles and converted to uint32_t; a missing key gives 0.
    uint32_t packed = 0, unpacked = 0;
    int unpack_ver = 0;
    // method and flags are stored in the JSON as hex strings and parsed in base 16.
    int method = 0;
    int flags = 0;
    // split is true when the entry is marked as split before or split after.
    bool directory = false, split = false;
    std::string crc32;   // lower-case hex
    std::string sha256;  // empty when no oracle decoded it
};

namespace fixture_json {

// Only the member that matches kind is filled. Objects keep their keys in file order as pairs, so
// duplicate keys are kept.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> fields;

    // Searches linearly, so the first of any duplicate keys wins. A missing key, or lookup on a
    // value that is not an object, returns a shared static Null value. That lets chains like
    // a["main"]["solid"] yield false and empty instead of failing.
    const Value& operator[](const std::string& key) const {
        static const Value none;
        for (const auto& f : fields)
            if (f.first == key) return f.second;
        return none;
    }
};

// Holds a reference to the text, so the string must outlive the reader. i is the read position. No
// method reports errors.
struct Reader {
    const std::string& t;
    size_t i = 0;

    void ws() {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) i++;
    }
    std::string str() {
        std::string out;
        i++;  // opening quote
        while (i < t.size() && t[i] != '"') {
            if (t[i] == '\\' && i + 1 < t.size()) {
                char c = t[++i];
                if (c == 'n') out += '\n';
                else if (c == 't') out += '\t';
                else if (c == 'u') {
                    out += char(std::strtol(t.substr(i + 1, 4).c_str(), nullptr, 16));
                    i += 4;
                } else out += c;
            } else {
                out += t[i];
            }
            i++;
        }
        i++;
        return out;
    }
    // Dispatches on the first character after whitespace. Anything that is not an object, array,
    // string, null, true or false is parsed as a number by strtod.
    Value value() {
        ws();
        Value v;
        // At the end of the text this returns a Null value without moving i.
        if (i >= t.size()) return v;
        char c = t[i];
        if (c == '{') {
            v.kind = Value::Object;
            i++;
            // Each member is read as key, colon, value, then an optional comma. The colon is
            // skipped without being checked.
            for (ws(); i < t.size() && t[i] != '}'; ws()) {
                std::string key = str();
                ws();
                i++;  // colon
                v.fields.emplace_back(key, value());
                ws();
                if (t[i] == ',') i++;
            }
            i++;
        } else if (c == '[') {
            v.kind = Value::Array;
            i++;
            for (ws(); i < t.size() && t[i] != ']'; ws()) {
                v.items.push_back(value());
                ws();
                if (t[i] == ',') i++;
            }
            i++;
        } else if (c == '"') {
            v.kind = Value::String;
            v.s = str();
        } else if (t.compare(i, 4, "null") == 0) {
            i += 4;
        } else if (t.compare(i, 4, "true") == 0) {
            v.kind = Value::Bool;
            v.b = true;
            i += 4;
        } else if (t.compare(i, 5, "false") == 0) {
            v.kind = Value::Bool;
            i += 5;
        } else {
            v.kind = Value::Number;
            char* end = nullptr;
            v.n = std::strtod(t.c_str() + i, &end);
            // i moves to wherever strtod stopped.
            i = size_t(end - t.c_str());
        }
        return v;
    }
};

}  // namespace fixture_json

// Every entry of every archive in expected.json; empty when the file is absent.
inline std::vector<FixtureEntry> load_fixture_entries(const std::string& json_path) {
    // An absent or unreadable file yields empty text, and so an empty result.
    std::ifstream f(json_path);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    std::vector<FixtureEntry> out;
    if (text.empty()) return out;
    fixture_json::Reader r{text};
    fixture_json::Value root = r.value();
    // The root object's keys are the archive file names; each archive's "entries" array gives one
    // record per item.
    for (const auto& arch : root.fields) {
        const fixture_json::Value& a = arch.second;
        for (const auto& e : a["entries"].items) {
            FixtureEntry x;
            x.archive = arch.first;
            // A missing key reads as the static Null value, so a missing password becomes empty
            // and a missing "solid" becomes false.
            x.password = a["password"].s;
            x.solid = a["main"]["solid"].b;
            x.name = e["name"].s;
            x.packed = uint32_t(e["packed"].n);
            x.unpacked = uint32_t(e["unpacked"].n);
            x.unpack_ver = int(e["unpack_ver"].n);
            // Base-16 parsing of the hex string; a missing or empty string gives 0.
            x.method = int(std::strtol(e["method"].s.c_str(), nullptr, 16));
            x.flags = int(std::strtol(e["flags"].s.c_str(), nullptr, 16));
            x.directory = e["directory"].b;
            x.split = e["split_before"].b || e["split_after"].b;
            x.crc32 = e["crc32"].s;
            x.sha256 = e["sha256"].s;
            out.push_back(x);
        }
    }
    return out;
}
