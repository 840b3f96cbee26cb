// Canonical Huffman codes for the compressor, and the slot of a value.
#include <algorithm>
#include <cstring>

#include "archive/rar_compress_internal.h"

namespace rar_compress_internal {

namespace {

// Slot of every length value, and of every distance value below 4096; the
// parser asks for them at every position.
struct SlotLookup {
    uint8_t length[256];
    uint8_t dist[4096];
    SlotLookup() {
        for (uint32_t v = 0; v < 256; ++v)
            length[v] = uint8_t(std::upper_bound(g_rar_length_base, g_rar_length_base + 28, v) - g_rar_length_base - 1);
        for (uint32_t v = 0; v < 4096; ++v)
            dist[v] = uint8_t(std::upper_bound(g_rar_dist_base, g_rar_dist_base + 48, v) - g_rar_dist_base - 1);
    }
};
const SlotLookup kSlots;

}  // namespace

int length_slot(uint32_t value) { return kSlots.length[value & 255]; }

int dist_slot(uint32_t value) {
    if (value < 4096) return kSlots.dist[value];
    if (value >= 0x40000) return 36 + static_cast<int>((value - 0x40000) >> 16);
    // Two slots per power of two from 4096 on: the top bit and the one below.
    const int top = 31 - __builtin_clz(value);
    return 2 * top + static_cast<int>((value >> (top - 1)) & 1);
}

int short_slot(uint32_t value) {
    return static_cast<int>(std::upper_bound(g_rar_short_base, g_rar_short_base + 8, value) - g_rar_short_base) - 1;
}

namespace {

// Plain Huffman code lengths (no limit) for the used symbols, by the two-queue
// merge over symbols sorted by frequency.
int unlimited_lengths(const std::vector<std::pair<uint32_t, int>>& leaves, std::vector<int>& depth) {
    const size_t n = leaves.size();
    std::vector<uint64_t> weight(2 * n);
    std::vector<int> parent(2 * n, -1);
    for (size_t i = 0; i < n; ++i) weight[i] = leaves[i].first;
    size_t leaf = 0, inner = n, next = n;
    auto take = [&]() -> size_t {
        if (leaf < n && (inner >= next || weight[leaf] <= weight[inner])) return leaf++;
        return inner++;
    };
    for (size_t k = 0; k + 1 < n; ++k) {
        const size_t a = take();
        const size_t b = take();
        weight[next] = weight[a] + weight[b];
        parent[a] = parent[b] = static_cast<int>(next);
        ++next;
    }
    depth.assign(2 * n, 0);
    int longest = 0;
    for (size_t i = next - 1; i-- > 0;) {
        depth[i] = depth[parent[i]] + 1;
        if (i < n) longest = std::max(longest, depth[i]);
    }
    return longest;
}

}  // namespace

void huffman_lengths(const uint32_t* freq, int count, int max_length, uint8_t* lengths) {
    std::memset(lengths, 0, count);
    std::vector<std::pair<uint32_t, int>> leaves;
    for (int s = 0; s < count; ++s)
        if (freq[s]) leaves.push_back({freq[s], s});
    if (leaves.empty()) return;
    if (leaves.size() == 1) {
        // One symbol alone has no code of its own; pair it with a neighbour.
        const int s = leaves[0].second;
        lengths[s] = 1;
        lengths[s == 0 ? 1 : 0] = 1;
        return;
    }
    std::vector<int> depth;
    for (;;) {
        std::sort(leaves.begin(), leaves.end());
        if (unlimited_lengths(leaves, depth) <= max_length) break;
        // Too deep: flatten the statistics and try again.
        for (auto& leaf : leaves) leaf.first = (leaf.first >> 1) | 1;
    }
    for (size_t i = 0; i < leaves.size(); ++i) lengths[leaves[i].second] = static_cast<uint8_t>(depth[i]);
}

void canonical_codes(const uint8_t* lengths, int count, uint16_t* codes) {
    int per_length[RAR_MAX_CODE_LENGTH + 1] = {};
    for (int s = 0; s < count; ++s) per_length[lengths[s]]++;
    per_length[0] = 0;
    uint32_t next[RAR_MAX_CODE_LENGTH + 2] = {};
    uint32_t code = 0;
    for (int len = 1; len <= RAR_MAX_CODE_LENGTH; ++len) {
        code = (code + per_length[len - 1]) << 1;
        next[len] = code;
    }
    for (int s = 0; s < count; ++s) codes[s] = lengths[s] ? static_cast<uint16_t>(next[lengths[s]]++) : 0;
}

}  // namespace rar_compress_internal
