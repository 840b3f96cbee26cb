// The compressor as the archive writer's per-entry encoder.
#include <memory>

#include "archive/rar_compress.h"

// Returns a closure that shares one compressor and one open-stream flag across calls, so entries
// encoded in order continue a single stream when solid is set.
RarEncoder rar_compress_encoder(const RarCompressOptions& options, bool solid) {
    auto compressor = std::make_shared<RarCompressor>(options);
    auto stream_open = std::make_shared<bool>(false);
    return [compressor, stream_open, solid](const RarWriterEntry& entry, RarPacked& out, std::string* error) {
        if (entry.data.size() > RarCompressor::kMaxEntrySize) {
            if (error) *error = entry.name + ": too large to compress (2 GiB or more)";
            return false;
        }
        out = RarPacked();
        // An empty entry closes the stream, so the next entry starts a fresh one.
        if (entry.data.empty()) {
            *stream_open = false;
            return true;  // stored: method 0x30, nothing to pack
        }
        // An entry continues the stream only when solid is set and the previous entry was
        // compressed.
        const bool continues = solid && *stream_open;
        out.bytes = compressor->compress(entry.data.data(), entry.data.size(), continues);
        out.method = compressor->method();
        out.unpack_ver = 20;
        out.solid_continuation = continues;
        *stream_open = true;
        // Only non-solid entries fall back to stored bytes when packing does not shrink them; a
        // solid entry keeps its packed bytes.
        if (!solid && out.bytes.size() >= entry.data.size()) {
            out.bytes = entry.data;
            out.method = RAR_METHOD_STORED;
        }
        return true;
    };
}
