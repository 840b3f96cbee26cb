// Hash chains over the compressor's history. The history holds the last
// window's worth of bytes before the current chunk, so that matches of a solid
// stream reach back into earlier entries; it slides by whole mebibytes, which
// keeps a position's slot in the chain array (position mod 1 MiB) unchanged.
#include <algorithm>
#include <cstring>

#include "archive/rar_compress_internal.h"

namespace rar_compress_internal {

namespace {

constexpr size_t kChainSize = size_t(1) << 20;
constexpr size_t kChainMask = kChainSize - 1;
constexpr int kHashBits = 17;
constexpr size_t kCapacity = 6u << 20;  // 1..2 MiB of history + a 4 MiB chunk

// Chains keyed on three bytes find every match of length 3; keyed on four
// they are far shorter, which makes the faster levels both quicker and,
// by spending their few links better, often smaller.
inline uint32_t hash_at(const uint8_t* p, int bytes) {
    uint32_t v = p[0] | p[1] << 8 | p[2] << 16;
    if (bytes == 4) v |= uint32_t(p[3]) << 24;
    return (v * 2654435761u) >> (32 - kHashBits);
}

inline uint32_t match_length(const uint8_t* a, const uint8_t* b, uint32_t max_len) {
    uint32_t n = 0;
    while (n + 8 <= max_len) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < max_len && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

MatchFinder::MatchFinder(int hash_bytes) : hash_bytes_(hash_bytes == 4 ? 4 : 3) { reset(); }

void MatchFinder::reset() {
    // A chain link is only ever read after its position was inserted, so
    // forgetting the heads forgets everything; the big arrays are kept.
    if (buf_.empty()) {
        buf_.assign(kCapacity + 8, 0);
        prev_.assign(kChainSize, -1);
    }
    size_ = 0;
    history_start_ = 0;
    head_.assign(size_t(1) << kHashBits, -1);
    head2_.assign(65536, -1);
}

void MatchFinder::slide() {
    if (size_ <= kChainSize) return;
    const size_t shift = ((size_ - kChainSize) / kChainSize) * kChainSize;
    if (shift == 0) return;
    std::memmove(buf_.data(), buf_.data() + shift, size_ - shift);
    size_ -= shift;
    history_start_ = history_start_ > shift ? history_start_ - shift : 0;
    const int32_t s = static_cast<int32_t>(shift);
    auto rebase = [s](std::vector<int32_t>& v) {
        for (int32_t& x : v) x = x >= s ? x - s : -1;
    };
    rebase(head_);
    rebase(prev_);
    rebase(head2_);
}

size_t MatchFinder::append(const uint8_t* bytes, size_t count) {
    if (size_ + count > kCapacity) slide();
    // A chunk is never larger than kCapacity - 2 MiB; the caller cuts entries.
    std::memcpy(buf_.data() + size_, bytes, count);
    const size_t at = size_;
    size_ += count;
    // Bytes older than the window are gone from the decoder's window too.
    if (at > history_start_ + kMaxDistance) history_start_ = at - kMaxDistance;
    return at;
}

void MatchFinder::insert(size_t pos) {
    int32_t& head = head_[hash_at(buf_.data() + pos, hash_bytes_)];
    prev_[pos & kChainMask] = head;
    head = static_cast<int32_t>(pos);
}

void MatchFinder::insert2(size_t pos) { head2_[buf_[pos] | buf_[pos + 1] << 8] = static_cast<int32_t>(pos); }

uint32_t MatchFinder::short_distance(size_t pos) const {
    const int32_t cand = head2_[buf_[pos] | buf_[pos + 1] << 8];
    if (cand < 0 || static_cast<size_t>(cand) < history_start_ || pos - cand > 256) return 0;
    return static_cast<uint32_t>(pos - cand);
}

uint32_t MatchFinder::longest(size_t pos, uint32_t max_len, int max_chain, uint32_t nice_len, uint32_t* dist) const {
    const uint8_t* p = buf_.data();
    const size_t reach = std::min<size_t>(pos - history_start_, kMaxDistance);
    const size_t lowest = pos - reach;
    uint32_t best = 2;  // length 3 is the shortest new match
    uint32_t best_dist = 0;
    // A longer match wins only if its extra length outweighs its longer
    // distance code: about six bits a byte against one bit per doubling.
    int best_score = 0;
    int32_t cand = head_[hash_at(p + pos, hash_bytes_)];
    while (cand >= 0 && static_cast<size_t>(cand) >= lowest && max_chain-- > 0) {
        const size_t c = static_cast<size_t>(cand);
        if (p[c + best] == p[pos + best] && p[c + best - 1] == p[pos + best - 1] && p[c] == p[pos] &&
            p[c + 1] == p[pos + 1]) {
            const uint32_t len = match_length(p + pos, p + c, max_len);
            const uint32_t d = static_cast<uint32_t>(pos - c);
            // Far matches are coded one and two bytes longer than they are.
            const uint32_t shortest = 3 + rar_far_length_bonus(d);
            const int score = 6 * int(len) - (32 - __builtin_clz(d));
            if (len > best && len >= shortest && (!best_dist || score > best_score)) {
                best = len;
                best_dist = d;
                best_score = score;
                if (len >= nice_len || len >= max_len) break;
            }
        }
        const int32_t next = prev_[c & kChainMask];
        if (next >= cand) break;
        cand = next;
    }
    *dist = best_dist;
    return best_dist ? best : 0;
}

}  // namespace rar_compress_internal
