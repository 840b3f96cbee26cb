// The RAR 2.0 compressor. Its one rule: keep, symbol by symbol, the state the
// decoder will have (recent distances, last match, code tables, previous code
// lengths, multimedia predictor and channel), since every choice of code is
// read against that state.
#include "archive/rar_compress.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "archive/rar_compress_internal.h"

using namespace rar_compress_internal;

namespace {

constexpr int kLitSymbols = 298;
constexpr int kDistSymbols = 48;
constexpr int kRepSymbols = 28;
constexpr int kGeneralTableSize = kLitSymbols + kDistSymbols + kRepSymbols;  // 374
constexpr int kAudioSymbols = 257;
constexpr int kMaxTableSize = 4 * kAudioSymbols;  // 1028
constexpr int kSymRepeatLast = 256;
constexpr int kSymNewTables = 269;
constexpr int kSymAudioNewTables = 256;
constexpr size_t kChunk = 4u << 20;
constexpr size_t kBlockItems = 1 << 15;
constexpr size_t kAudioBlockBytes = 1 << 18;

struct LevelParams {
    int max_chain;
    uint32_t nice_len;   // a match this long is taken without looking further
    uint32_t lazy_below; // only a match shorter than this is weighed against the next position's
    bool insert_all;     // hash every position inside a match, not just its first few
    bool quick_ahead;    // search the next position with a shorter chain
};

LevelParams level_params(int level) {
    switch (level) {
    case 1: return {4, 24, 0, false, true};
    case 2: return {8, 32, 8, false, true};
    case 3: return {10, 64, 24, true, true};
    case 4: return {128, 160, 128, true, false};
    default: return {1024, 260, 260, true, false};
    }
}

// One coded step of the general mode: a symbol of the main table, its extra
// bits, and for matches a second symbol (distance or repeat-length slot) with
// its own extra bits.
struct Item {
    uint16_t sym;
    uint8_t table2;  // 0 none, 1 distance table, 2 repeat-length table
    uint8_t sym2;
    uint8_t bits1, bits2;
    uint32_t extra1, extra2;
};

struct Choice {
    enum Kind { kLiteral, kRepeatLast, kRecent, kShort, kNew } kind = kLiteral;
    uint32_t len = 1;
    uint32_t dist = 0;
    int recent = 0;
    float gain = 0;
};

// A code-length run item of a table set header.
struct LengthToken {
    uint8_t sym;
    uint8_t bits;
    uint8_t extra;
};

}  // namespace

// What the decoder will hold, mirrored; copyable so that a trial encoding can
// be thrown away.
struct Coder {
    uint32_t recent[4] = {};
    uint32_t recent_idx = 0;
    uint32_t last_dist = 0, last_len = 0;
    uint8_t prev_lengths[kMaxTableSize] = {};
    bool have_tables = false;
    // Some readers forget the previous lengths between the entries of a solid
    // stream, so an entry's first table set never builds on them.
    bool tables_in_entry = false;
    bool audio_mode = false;
    int channels = 1;
    int cur_channel = 0;
    int table_size = 0;
    AudioPredictor predictor{};
    uint8_t lengths[kMaxTableSize] = {};
    uint16_t codes[kMaxTableSize] = {};
    BitWriter out;
    // Price model for parsing, from the last table set (bits per symbol).
    float lit_cost[kLitSymbols];
    float dist_cost[kDistSymbols];
    float rep_cost[kRepSymbols];
    float avg_literal = 8.0f;

    Coder() { reset_prices(); }

    void reset_prices() {
        for (int s = 0; s < kLitSymbols; ++s) lit_cost[s] = s < 256 ? 8.0f : 7.0f;
        for (int s = 0; s < kDistSymbols; ++s) dist_cost[s] = 5.0f;
        for (int s = 0; s < kRepSymbols; ++s) rep_cost[s] = 4.0f;
        avg_literal = 8.0f;
    }

    // Longest code of each table in force (general: literal, distance,
    // repeat length; multimedia: one per channel), and the furthest bit any
    // decoder may peek at: some readers look a whole longest code ahead.
    uint8_t table_max[4] = {};
    size_t peek_end = 0;

    int table_of(int index) const {
        if (audio_mode) return index / kAudioSymbols;
        return index < kLitSymbols ? 0 : index < kLitSymbols + kDistSymbols ? 1 : 2;
    }

    void put_symbol(int index) {
        peek_end = std::max(peek_end, out.bit_count() + table_max[table_of(index)]);
        out.put(codes[index], lengths[index]);
    }

    void push_distance(uint32_t dist, uint32_t len, bool repeat_last) {
        recent[recent_idx & 3] = dist;
        ++recent_idx;
        if (!repeat_last) {
            last_dist = dist;
            last_len = len;
        }
    }
};

struct RarCompressor::State {
    explicit State(int level) : finder(level < 5 ? 4 : 3) {}
    RarCompressOptions options;
    LevelParams params;
    MatchFinder finder;
    Coder coder;
    bool started = false;  // a stream has begun (tables exist for a solid continuation)
};

namespace {

// ---------------------------------------------------------------- tables

// max_zero_run and repeats only vary the coding (see write_noop_tables).
std::vector<LengthToken> length_tokens(const uint8_t* lengths, const uint8_t* prev, int n, bool keep,
                                       int max_zero_run = 138, bool repeats = true) {
    std::vector<LengthToken> tokens;
    int i = 0;
    while (i < n) {
        const uint8_t len = lengths[i];
        const uint8_t base = keep ? prev[i] : 0;
        if (len == 0) {
            int run = 1;
            while (i + run < n && run < max_zero_run && lengths[i + run] == 0) ++run;
            bool unchanged = keep;
            for (int k = 0; unchanged && k < run; ++k) unchanged = prev[i + k] == 0;
            if (run >= 3 && !(unchanged && run <= 4)) {
                if (run <= 10)
                    tokens.push_back({17, 3, static_cast<uint8_t>(run - 3)});
                else
                    tokens.push_back({18, 7, static_cast<uint8_t>(run - 11)});
                i += run;
                continue;
            }
        } else if (repeats && i > 0 && len == lengths[i - 1]) {
            int run = 0;
            while (i + run < n && run < 6 && lengths[i + run] == len) ++run;
            bool unchanged = keep;
            for (int k = 0; unchanged && k < run; ++k) unchanged = prev[i + k] == len;
            if (run >= 3 && !unchanged) {
                tokens.push_back({16, 2, static_cast<uint8_t>(run - 3)});
                i += run;
                continue;
            }
        }
        tokens.push_back({static_cast<uint8_t>((len - base) & 15), 0, 0});
        ++i;
    }
    return tokens;
}

struct TableHeader {
    bool keep;
    std::vector<LengthToken> tokens;
    uint8_t bl_lengths[19];
    uint16_t bl_codes[19];
    size_t bits;
};

TableHeader plan_header(const uint8_t* lengths, const uint8_t* prev, int n, bool keep, int max_zero_run = 138,
                        bool repeats = true) {
    TableHeader h;
    h.keep = keep;
    h.tokens = length_tokens(lengths, prev, n, keep, max_zero_run, repeats);
    uint32_t freq[19] = {};
    for (const LengthToken& t : h.tokens) freq[t.sym]++;
    huffman_lengths(freq, 19, kMaxCodeLength, h.bl_lengths);
    canonical_codes(h.bl_lengths, 19, h.bl_codes);
    h.bits = 2 + 19 * 4;
    for (const LengthToken& t : h.tokens) h.bits += h.bl_lengths[t.sym] + t.bits;
    return h;
}

// The layout of a table set: the general mode's three tables, or one table
// per channel in multimedia mode.
struct Layout {
    bool audio;
    int channels;
    int size() const { return audio ? channels * kAudioSymbols : kGeneralTableSize; }
};

bool same_layout(const Coder& c, const Layout& l) {
    return c.have_tables && c.audio_mode == l.audio && c.table_size == l.size() && (!l.audio || c.channels == l.channels);
}

// Zero bits read past the end of the data decode as the first code of the
// shortest length; the reader's look for trailing tables may do just that, so
// that code must never be the new-tables symbol.
void keep_zero_code_harmless(uint8_t* lengths, int count, int special) {
    int shortest = 16;
    for (int s = 0; s < count; ++s)
        if (lengths[s] && lengths[s] < shortest) shortest = lengths[s];
    int first = -1;
    for (int s = 0; s < count && first < 0; ++s)
        if (lengths[s] == shortest) first = s;
    if (first != special) return;
    // Trade places with the used symbol of the next longer length.
    int other = -1;
    for (int s = 0; s < count; ++s)
        if (s != special && lengths[s] && (other < 0 || lengths[s] < lengths[other])) other = s;
    if (other >= 0) std::swap(lengths[special], lengths[other]);
}

void fresh_lengths(const Layout& l, const uint32_t* freq, uint8_t* lengths) {
    if (l.audio) {
        for (int k = 0; k < l.channels; ++k) {
            huffman_lengths(freq + k * kAudioSymbols, kAudioSymbols, kMaxCodeLength, lengths + k * kAudioSymbols);
            keep_zero_code_harmless(lengths + k * kAudioSymbols, kAudioSymbols, kSymAudioNewTables);
        }
    } else {
        huffman_lengths(freq, kLitSymbols, kMaxCodeLength, lengths);
        huffman_lengths(freq + kLitSymbols, kDistSymbols, kMaxCodeLength, lengths + kLitSymbols);
        huffman_lengths(freq + kLitSymbols + kDistSymbols, kRepSymbols, kMaxCodeLength, lengths + kLitSymbols + kDistSymbols);
        keep_zero_code_harmless(lengths, kLitSymbols, kSymNewTables);
    }
}

TableHeader best_header(const Coder& c, const Layout& l, const uint8_t* lengths) {
    TableHeader h = plan_header(lengths, c.prev_lengths, l.size(), false);
    // Keeping previous lengths is only used between table sets of one layout
    // within one entry.
    if (c.tables_in_entry && same_layout(c, l)) {
        TableHeader k = plan_header(lengths, c.prev_lengths, l.size(), true);
        if (k.bits < h.bits) h = std::move(k);
    }
    return h;
}

int switch_symbol(const Coder& c) {
    return c.audio_mode ? c.cur_channel * kAudioSymbols + kSymAudioNewTables : kSymNewTables;
}

// Writes a new table set. Unless it opens the entry, the stream first says
// so with the new-tables symbol of the tables in force.
void write_tables(Coder& c, const Layout& l, const uint8_t* lengths, const TableHeader& h, bool opens_entry) {
    const int n = l.size();
    if (!opens_entry) c.put_symbol(switch_symbol(c));
    c.out.put(l.audio ? 1 : 0, 1);
    c.out.put(h.keep ? 1 : 0, 1);
    if (l.audio) c.out.put(static_cast<uint32_t>(l.channels - 1), 2);
    for (int s = 0; s < 19; ++s) c.out.put(h.bl_lengths[s], 4);
    const uint8_t bl_max = *std::max_element(h.bl_lengths, h.bl_lengths + 19);
    for (const LengthToken& t : h.tokens) {
        c.peek_end = std::max(c.peek_end, c.out.bit_count() + bl_max);
        c.out.put(h.bl_codes[t.sym], h.bl_lengths[t.sym]);
        c.out.put(t.extra, t.bits);
    }
    std::memcpy(c.prev_lengths, lengths, n);
    std::memcpy(c.lengths, lengths, n);
    // Each table of the set has codes of its own.
    if (l.audio) {
        for (int k = 0; k < l.channels; ++k)
            canonical_codes(c.lengths + k * kAudioSymbols, kAudioSymbols, c.codes + k * kAudioSymbols);
    } else {
        canonical_codes(c.lengths, kLitSymbols, c.codes);
        canonical_codes(c.lengths + kLitSymbols, kDistSymbols, c.codes + kLitSymbols);
        canonical_codes(c.lengths + kLitSymbols + kDistSymbols, kRepSymbols, c.codes + kLitSymbols + kDistSymbols);
    }
    const int tables = l.audio ? l.channels : 3;
    for (int k = 0; k < tables; ++k) {
        const int from = l.audio ? k * kAudioSymbols : k == 0 ? 0 : k == 1 ? kLitSymbols : kLitSymbols + kDistSymbols;
        const int to = l.audio ? from + kAudioSymbols : k == 0 ? kLitSymbols : k == 1 ? kLitSymbols + kDistSymbols : n;
        c.table_max[k] = *std::max_element(c.lengths + from, c.lengths + to);
    }
    c.have_tables = true;
    c.tables_in_entry = true;
    c.audio_mode = l.audio;
    c.table_size = n;
    if (l.audio) {
        c.channels = l.channels;
        if (c.cur_channel >= l.channels) c.cur_channel = 0;
    }
}

// How one block is coded: with the tables in force or with new ones, and its
// size in bits.
struct BlockPlan {
    bool new_tables = true;
    uint8_t lengths[kMaxTableSize];
    TableHeader header;
    uint64_t bits = 0;
};

uint64_t symbol_bits(const uint32_t* freq, const uint8_t* lengths, int n, bool* complete) {
    uint64_t bits = 0;
    for (int s = 0; s < n; ++s) {
        if (!freq[s]) continue;
        if (!lengths[s]) *complete = false;
        bits += uint64_t(freq[s]) * lengths[s];
    }
    return bits;
}

// New tables, or (unless force_new) the tables in force when they code the
// block in fewer bits.
BlockPlan plan_block(const Coder& c, const Layout& l, const uint32_t* freq, uint64_t extra_bits, bool opens_entry,
                     bool force_new) {
    const int n = l.size();
    BlockPlan plan;
    std::vector<uint32_t> f(freq, freq + n);
    // The switch symbol must stay codable for whatever follows.
    if (l.audio) {
        for (int k = 0; k < l.channels; ++k) f[k * kAudioSymbols + kSymAudioNewTables] |= 1;
    } else {
        f[kSymNewTables] |= 1;
    }
    fresh_lengths(l, f.data(), plan.lengths);
    plan.header = best_header(c, l, plan.lengths);
    bool complete = true;
    plan.bits = symbol_bits(freq, plan.lengths, n, &complete) + plan.header.bits + (l.audio ? 2 : 0) + extra_bits;
    if (!opens_entry) plan.bits += c.lengths[switch_symbol(c)];
    if (!force_new && !opens_entry && same_layout(c, l)) {
        bool codable = true;
        const uint64_t old_bits = symbol_bits(freq, c.lengths, n, &codable) + extra_bits;
        if (codable && old_bits <= plan.bits) {
            plan.new_tables = false;
            plan.bits = old_bits;
        }
    }
    return plan;
}

void write_block_tables(Coder& c, const Layout& l, const uint32_t* freq, uint64_t extra_bits, bool& opens_entry,
                        bool force_new) {
    const BlockPlan plan = plan_block(c, l, freq, extra_bits, opens_entry, force_new);
    if (plan.new_tables) {
        write_tables(c, l, plan.lengths, plan.header, opens_entry);
        opens_entry = false;
    }
}

// Whether every code of the stream so far lies whole bytes' worth of a
// longest code before the end of its last byte.
bool peeks_inside(const Coder& c) { return c.peek_end <= (c.out.bit_count() + 7) / 8 * 8; }

// Ends an entry whose last codes some reader would peek past. A reader of a
// solid stream may go on, in the next entry, from the first whole byte this
// entry left unread, while others start on the next entry's own data; so the
// bytes added are a table set equal to the one in force, starting and ending
// on a byte boundary: read or skipped, it changes nothing.
void write_noop_tables(Coder& c) {
    const Layout l{c.audio_mode, c.channels};
    const int n = l.size();
    if (const size_t partial = c.out.bit_count() % 8) c.out.put(0, static_cast<int>(8 - partial));
    const size_t switch_bits = c.lengths[switch_symbol(c)] + (l.audio ? 2 : 0);
    uint8_t same[kMaxTableSize];
    std::memcpy(same, c.lengths, n);
    for (int run = 138; run >= 11; --run) {
        for (const bool repeats : {true, false}) {
            const TableHeader h = plan_header(same, c.prev_lengths, n, false, run, repeats);
            if ((switch_bits + h.bits) % 8 == 0) {
                write_tables(c, l, same, h, false);
                return;
            }
        }
    }
    // No coding of the set fits whole bytes (never seen): zero bytes decode
    // as the first code of the shortest length, which is never a switch.
    c.out.put(0, 16);
}

void update_prices(Coder& c, const uint32_t* freq) {
    auto price = [](uint8_t len) { return len ? float(len) : 15.0f; };
    for (int s = 0; s < kLitSymbols; ++s) c.lit_cost[s] = price(c.lengths[s]);
    for (int s = 0; s < kDistSymbols; ++s) c.dist_cost[s] = price(c.lengths[kLitSymbols + s]);
    for (int s = 0; s < kRepSymbols; ++s) c.rep_cost[s] = price(c.lengths[kLitSymbols + kDistSymbols + s]);
    uint64_t count = 0, bits = 0;
    for (int s = 0; s < 256; ++s) {
        count += freq[s];
        bits += uint64_t(freq[s]) * (c.lengths[s] ? c.lengths[s] : 15);
    }
    if (count) c.avg_literal = float(bits) / float(count);
}

// ---------------------------------------------------------------- general mode

void flush_general_block(Coder& c, const Item* items, size_t count, bool& opens_entry, bool force_new) {
    uint32_t freq[kGeneralTableSize] = {};
    uint64_t extra_bits = 0;
    for (size_t i = 0; i < count; ++i) {
        const Item& it = items[i];
        freq[it.sym]++;
        if (it.table2 == 1) freq[kLitSymbols + it.sym2]++;
        if (it.table2 == 2) freq[kLitSymbols + kDistSymbols + it.sym2]++;
        extra_bits += it.bits1 + it.bits2;
    }
    write_block_tables(c, Layout{false, 1}, freq, extra_bits, opens_entry, force_new);
    for (size_t i = 0; i < count; ++i) {
        const Item& it = items[i];
        c.put_symbol(it.sym);
        c.out.put(it.extra1, it.bits1);
        if (it.table2) {
            c.put_symbol((it.table2 == 1 ? kLitSymbols : kLitSymbols + kDistSymbols) + it.sym2);
            c.out.put(it.extra2, it.bits2);
        }
    }
    update_prices(c, freq);
}

// The end of an entry must leave a longest code's worth of bits behind the
// start of each code (some readers peek that far) without whole bytes of
// padding (some readers of a solid stream would take those for the next
// entry). When the block as planned does not, its last few codes go into a
// small block of their own, whose short codes end close to the stream's end.
template <typename Emit>
void flush_entry_end(Coder& c, size_t count, bool& opens_entry, Emit emit) {
    for (size_t tail = 0; tail <= std::min<size_t>(count, 8); ++tail) {
        Coder trial = c;
        bool opens = opens_entry;
        if (tail < count || (count == 0 && opens)) emit(trial, 0, count - tail, opens, false);
        if (tail) emit(trial, count - tail, count, opens, true);
        if (peeks_inside(trial)) {
            c = std::move(trial);
            opens_entry = opens;
            return;
        }
    }
    emit(c, 0, count, opens_entry, false);  // write_noop_tables settles the end
}

void flush_general_end(Coder& c, std::vector<Item>& items, bool& opens_entry) {
    flush_entry_end(c, items.size(), opens_entry, [&](Coder& to, size_t from, size_t end, bool& opens, bool force_new) {
        flush_general_block(to, items.data() + from, end - from, opens, force_new);
    });
    items.clear();
}

inline uint32_t far_adjust(uint32_t dist) { return (dist >= 0x2000) + (dist >= 0x40000); }
inline uint32_t recent_adjust(uint32_t dist) { return (dist >= 0x101) + far_adjust(dist); }

float new_match_cost(const Coder& c, uint32_t len, uint32_t dist) {
    const int k = length_slot(len - far_adjust(dist) - 3);
    const int d = dist_slot(dist - 1);
    return c.lit_cost[270 + k] + kLengthBits[k] + c.dist_cost[d] + kDistBits[d];
}

float recent_cost(const Coder& c, int index, uint32_t len, uint32_t dist) {
    const int r = length_slot(len - recent_adjust(dist) - 2);
    return c.lit_cost[257 + index] + c.rep_cost[r] + kLengthBits[r];
}

float short_cost(const Coder& c, uint32_t dist) {
    const int k = short_slot(dist - 1);
    return c.lit_cost[261 + k] + kShortBits[k];
}

inline uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t max_len) {
    uint32_t n = 0;
    while (n < max_len && a[n] == b[n]) ++n;
    return n;
}

// The best way to code the bytes at pos, given the coder's state.
Choice choose(const Coder& c, const MatchFinder& f, size_t pos, size_t end, const LevelParams& p) {
    Choice best;
    const uint8_t* data = f.data();
    const size_t avail = end - pos;
    if (avail < 2) return best;
    const size_t reach = std::min<size_t>(pos - f.history_start(), MatchFinder::kMaxDistance);
    auto consider = [&](Choice::Kind kind, uint32_t len, uint32_t dist, int index, float cost) {
        const float gain = float(len) * c.avg_literal - cost;
        if (gain > best.gain) {
            best.kind = kind;
            best.len = len;
            best.dist = dist;
            best.recent = index;
            best.gain = gain;
        }
    };
    // Symbol 256: the last match again, same distance and same length.
    if (c.last_dist && c.last_len >= 2 && c.last_dist <= reach && c.last_len <= avail &&
        common_length(data + pos, data + pos - c.last_dist, c.last_len) == c.last_len)
        consider(Choice::kRepeatLast, c.last_len, c.last_dist, 0, c.lit_cost[kSymRepeatLast]);
    for (int i = 0; i < 4; ++i) {
        const uint32_t d = c.recent[(c.recent_idx - 1 - i) & 3];
        if (!d || d > reach) continue;
        const uint32_t adj = recent_adjust(d);
        const uint32_t len = common_length(data + pos, data + pos - d, std::min<size_t>(avail, 257 + adj));
        if (len >= 2 + adj) consider(Choice::kRecent, len, d, i, recent_cost(c, i, len, d));
    }
    if (avail >= 3) {
        uint32_t dist = 0;
        const uint32_t len = f.longest(pos, static_cast<uint32_t>(std::min<size_t>(avail, 258)), p.max_chain, p.nice_len, &dist);
        if (len) {
            const uint32_t capped = std::min(len, 258 + far_adjust(dist));
            consider(Choice::kNew, capped, dist, 0, new_match_cost(c, capped, dist));
        }
    }
    if (best.len < 3) {
        const uint32_t d = f.short_distance(pos);
        if (d && d <= reach) consider(Choice::kShort, 2, d, 0, short_cost(c, d));
    }
    return best;
}

Item encode_choice(Coder& c, const Choice& ch, uint8_t literal) {
    Item it{};
    switch (ch.kind) {
    case Choice::kLiteral:
        it.sym = literal;
        break;
    case Choice::kRepeatLast:
        it.sym = kSymRepeatLast;
        c.push_distance(c.last_dist, c.last_len, true);
        break;
    case Choice::kRecent: {
        const uint32_t value = ch.len - recent_adjust(ch.dist) - 2;
        const int r = length_slot(value);
        it.sym = static_cast<uint16_t>(257 + ch.recent);
        it.table2 = 2;
        it.sym2 = static_cast<uint8_t>(r);
        it.bits2 = kLengthBits[r];
        it.extra2 = value - kLengthBase[r];
        c.push_distance(ch.dist, ch.len, false);
        break;
    }
    case Choice::kShort: {
        const int k = short_slot(ch.dist - 1);
        it.sym = static_cast<uint16_t>(261 + k);
        it.bits1 = kShortBits[k];
        it.extra1 = ch.dist - 1 - kShortBase[k];
        c.push_distance(ch.dist, 2, false);
        break;
    }
    case Choice::kNew: {
        const uint32_t value = ch.len - far_adjust(ch.dist) - 3;
        const int k = length_slot(value);
        const int d = dist_slot(ch.dist - 1);
        it.sym = static_cast<uint16_t>(270 + k);
        it.bits1 = kLengthBits[k];
        it.extra1 = value - kLengthBase[k];
        it.table2 = 1;
        it.sym2 = static_cast<uint8_t>(d);
        it.bits2 = kDistBits[d];
        it.extra2 = ch.dist - 1 - kDistBase[d];
        c.push_distance(ch.dist, ch.len, false);
        break;
    }
    }
    return it;
}

// LZ-codes the history bytes [pos, end).
void encode_general(Coder& c, MatchFinder& f, size_t pos, size_t end, const LevelParams& p, bool& opens_entry,
                    bool entry_end) {
    std::vector<Item> items;
    items.reserve(kBlockItems + 1);
    const uint8_t* data = f.data();
    auto insert = [&](size_t at) {
        if (at + 3 <= f.size()) f.insert(at);
        if (at + 2 <= f.size()) f.insert2(at);
    };
    Choice pending;
    bool have_pending = false;
    while (pos < end) {
        Choice ch = have_pending ? pending : choose(c, f, pos, end, p);
        have_pending = false;
        if (ch.kind != Choice::kLiteral && ch.len < p.lazy_below && pos + 1 < end) {
            insert(pos);
            // The look one position ahead need not search as hard.
            LevelParams ahead = p;
            if (p.quick_ahead) ahead.max_chain = std::max(1, p.max_chain >> (ch.len >= 16 ? 2 : 1));
            const Choice next = choose(c, f, pos + 1, end, ahead);
            const float literal_loss = c.lit_cost[data[pos]] - c.avg_literal;
            if (next.kind != Choice::kLiteral && next.gain - literal_loss > ch.gain) {
                items.push_back(encode_choice(c, Choice(), data[pos]));
                pending = next;
                have_pending = true;
                ++pos;
            } else {
                items.push_back(encode_choice(c, ch, data[pos]));
                const size_t stop = pos + ch.len;
                for (size_t at = pos + 1; at < stop; ++at)
                    if (p.insert_all || at < pos + 4) insert(at);
                pos = stop;
            }
        } else {
            items.push_back(encode_choice(c, ch, data[pos]));
            const size_t stop = pos + ch.len;
            for (size_t at = pos; at < stop; ++at)
                if (p.insert_all || at < pos + 4) insert(at);
            pos = stop;
        }
        if (items.size() >= kBlockItems && pos < end) {
            flush_general_block(c, items.data(), items.size(), opens_entry, false);
            items.clear();
        }
    }
    if (entry_end) {
        flush_general_end(c, items, opens_entry);
    } else if (!items.empty()) {
        flush_general_block(c, items.data(), items.size(), opens_entry, false);
    }
}

// ---------------------------------------------------------------- multimedia mode

// Codes symbols [from, end) of a multimedia block whose first symbol is on
// the current channel.
void flush_audio_block(Coder& c, const uint8_t* symbols, size_t count, int channels, bool& opens_entry,
                       bool force_new) {
    uint32_t freq[kMaxTableSize] = {};
    int ch = c.cur_channel >= channels ? 0 : c.cur_channel;
    for (size_t i = 0; i < count; ++i) {
        freq[ch * kAudioSymbols + symbols[i]]++;
        if (++ch == channels) ch = 0;
    }
    write_block_tables(c, Layout{true, channels}, freq, 0, opens_entry, force_new);
    ch = c.cur_channel;
    for (size_t i = 0; i < count; ++i) {
        c.put_symbol(ch * kAudioSymbols + symbols[i]);
        if (++ch == channels) ch = 0;
    }
    c.cur_channel = ch;
}

void encode_audio(Coder& c, MatchFinder& f, size_t pos, size_t end, int channels, bool& opens_entry,
                  bool entry_end) {
    const uint8_t* data = f.data();
    std::vector<uint8_t> symbols;
    while (pos < end) {
        const size_t stop = std::min(end, pos + kAudioBlockBytes);
        // A table set with fewer channels than the current one restarts the
        // rotation at channel 0; one with as many or more goes on from it.
        int ch = c.cur_channel >= channels ? 0 : c.cur_channel;
        symbols.resize(stop - pos);
        for (size_t i = 0; i < symbols.size(); ++i) {
            symbols[i] = c.predictor.encode(ch, data[pos + i]);
            if (++ch == channels) ch = 0;
        }
        if (entry_end && stop == end) {
            flush_entry_end(c, symbols.size(), opens_entry,
                            [&](Coder& to, size_t from, size_t upto, bool& opens, bool force_new) {
                                flush_audio_block(to, symbols.data() + from, upto - from, channels, opens, force_new);
                            });
        } else {
            flush_audio_block(c, symbols.data(), symbols.size(), channels, opens_entry, false);
        }
        for (size_t at = pos; at < stop; ++at) {
            if (at + 3 <= f.size()) f.insert(at);
            if (at + 2 <= f.size()) f.insert2(at);
        }
        pos = stop;
    }
}

// ---------------------------------------------------------------- mode choice

double entropy_bits(const uint32_t* freq, int n, uint64_t total) {
    double bits = 0;
    for (int s = 0; s < n; ++s)
        if (freq[s]) bits -= double(freq[s]) * std::log2(double(freq[s]) / double(total));
    return bits;
}

// For data without a WAV header: the channel count whose prediction residue
// looks clearly cheaper than the raw bytes, or 0.
int guess_audio_channels(const uint8_t* data, size_t size) {
    const size_t sample = std::min<size_t>(size, 1 << 18);
    if (sample < 4096) return 0;
    uint32_t raw[256] = {};
    for (size_t i = 0; i < sample; ++i) raw[data[i]]++;
    const double raw_bits = entropy_bits(raw, 256, sample);
    int best = 0;
    double best_bits = raw_bits * 0.85;
    for (int channels = 1; channels <= 4; ++channels) {
        AudioPredictor predictor;
        predictor.reset();
        std::vector<uint32_t> freq(channels * 256, 0);
        int ch = 0;
        for (size_t i = 0; i < sample; ++i) {
            freq[ch * 256 + predictor.encode(ch, data[i])]++;
            if (++ch == channels) ch = 0;
        }
        double bits = 0;
        for (int k = 0; k < channels; ++k) {
            uint64_t total = 0;
            for (int s = 0; s < 256; ++s) total += freq[k * 256 + s];
            bits += entropy_bits(&freq[k * 256], 256, total);
        }
        if (bits < best_bits) {
            best_bits = bits;
            best = channels;
        }
    }
    return best;
}

struct Segment {
    size_t begin, end;
    int channels;  // 0: general mode
};

std::vector<Segment> plan_segments(const uint8_t* data, size_t size, int audio_channels) {
    if (audio_channels > 0) return {{0, size, audio_channels}};
    if (audio_channels == 0 || size == 0) return {{0, size, 0}};
    size_t offset = 0;
    if (const int channels = wav_channels(data, size, &offset)) {
        // The header goes in general mode, which leaves the channel rotation
        // alone, so the first sample byte lands on channel 0.
        std::vector<Segment> plan;
        if (offset) plan.push_back({0, offset, 0});
        if (offset < size) plan.push_back({offset, size, channels});
        return plan;
    }
    const int guessed = guess_audio_channels(data, size);
    return {{0, size, guessed}};
}

}  // namespace

RarCompressor::RarCompressor(const RarCompressOptions& options) : state_(new State(std::clamp(options.level, 1, 5))) {
    state_->options = options;
    state_->options.level = std::clamp(options.level, 1, 5);
    state_->params = level_params(state_->options.level);
}

RarCompressor::~RarCompressor() = default;

uint8_t RarCompressor::method() const { return static_cast<uint8_t>(0x30 + state_->options.level); }

std::vector<uint8_t> RarCompressor::compress(const uint8_t* data, size_t size, bool continue_solid) {
    State& st = *state_;
    if (!continue_solid || !st.started) {
        st.finder.reset();
        st.coder = Coder();
        st.coder.predictor.reset();
    }
    st.started = true;
    Coder& c = st.coder;
    c.out = BitWriter();
    c.tables_in_entry = false;
    c.peek_end = 0;
    bool opens_entry = !continue_solid;
    if (opens_entry && size == 0) {
        // The decoder reads a table set before anything else.
        std::vector<Item> none;
        flush_general_end(c, none, opens_entry);
    }
    const std::vector<Segment> plan = plan_segments(data, size, st.options.audio_channels);
    for (size_t chunk = 0; chunk < size; chunk += kChunk) {
        const size_t chunk_end = std::min(size, chunk + kChunk);
        const size_t base = st.finder.append(data + chunk, chunk_end - chunk);
        for (const Segment& seg : plan) {
            const size_t b = std::max(seg.begin, chunk), e = std::min(seg.end, chunk_end);
            if (b >= e) continue;
            const bool entry_end = e == size;
            if (seg.channels)
                encode_audio(c, st.finder, base + (b - chunk), base + (e - chunk), seg.channels, opens_entry, entry_end);
            else
                encode_general(c, st.finder, base + (b - chunk), base + (e - chunk), st.params, opens_entry,
                               entry_end);
        }
    }
    if (c.peek_end > (c.out.bit_count() + 7) / 8 * 8) write_noop_tables(c);
    return c.out.finish();
}
