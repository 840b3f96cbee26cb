// Table sets, blocks and entry ends of the RAR 2.0 compressor: how code
// lengths are written against the previous set, when new tables pay, and how
// an entry ends so that every reader reads it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/rar_compress_internal.h"

namespace rar_compress_internal {

namespace {

// A code-length run item of a table set header.
struct LengthToken {
    uint8_t sym;
    uint8_t bits;
    uint8_t extra;
};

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
    huffman_lengths(freq, 19, RAR_MAX_CODE_LENGTH, h.bl_lengths);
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
    int size() const { return audio ? channels * RAR_AUDIO_SYMBOLS : RAR_GENERAL_TABLE_SIZE; }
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
            huffman_lengths(freq + k * RAR_AUDIO_SYMBOLS, RAR_AUDIO_SYMBOLS, RAR_MAX_CODE_LENGTH, lengths + k * RAR_AUDIO_SYMBOLS);
            keep_zero_code_harmless(lengths + k * RAR_AUDIO_SYMBOLS, RAR_AUDIO_SYMBOLS, RAR_SYM_AUDIO_NEW_TABLES);
        }
    } else {
        huffman_lengths(freq, RAR_LIT_SYMBOLS, RAR_MAX_CODE_LENGTH, lengths);
        huffman_lengths(freq + RAR_LIT_SYMBOLS, RAR_DIST_SYMBOLS, RAR_MAX_CODE_LENGTH, lengths + RAR_LIT_SYMBOLS);
        huffman_lengths(freq + RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS, RAR_REPLEN_SYMBOLS, RAR_MAX_CODE_LENGTH, lengths + RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS);
        keep_zero_code_harmless(lengths, RAR_LIT_SYMBOLS, RAR_SYM_NEW_TABLES);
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
    return c.audio_mode ? c.cur_channel * RAR_AUDIO_SYMBOLS + RAR_SYM_AUDIO_NEW_TABLES : RAR_SYM_NEW_TABLES;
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
            canonical_codes(c.lengths + k * RAR_AUDIO_SYMBOLS, RAR_AUDIO_SYMBOLS, c.codes + k * RAR_AUDIO_SYMBOLS);
    } else {
        canonical_codes(c.lengths, RAR_LIT_SYMBOLS, c.codes);
        canonical_codes(c.lengths + RAR_LIT_SYMBOLS, RAR_DIST_SYMBOLS, c.codes + RAR_LIT_SYMBOLS);
        canonical_codes(c.lengths + RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS, RAR_REPLEN_SYMBOLS, c.codes + RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS);
    }
    const int tables = l.audio ? l.channels : 3;
    for (int k = 0; k < tables; ++k) {
        const int from = l.audio ? k * RAR_AUDIO_SYMBOLS : k == 0 ? 0 : k == 1 ? RAR_LIT_SYMBOLS : RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS;
        const int to = l.audio ? from + RAR_AUDIO_SYMBOLS : k == 0 ? RAR_LIT_SYMBOLS : k == 1 ? RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS : n;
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
    uint8_t lengths[RAR_MAX_TABLE_SIZE];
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
        for (int k = 0; k < l.channels; ++k) f[k * RAR_AUDIO_SYMBOLS + RAR_SYM_AUDIO_NEW_TABLES] |= 1;
    } else {
        f[RAR_SYM_NEW_TABLES] |= 1;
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
    uint8_t same[RAR_MAX_TABLE_SIZE];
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
    for (int s = 0; s < RAR_LIT_SYMBOLS; ++s) c.lit_cost[s] = price(c.lengths[s]);
    for (int s = 0; s < RAR_DIST_SYMBOLS; ++s) c.dist_cost[s] = price(c.lengths[RAR_LIT_SYMBOLS + s]);
    for (int s = 0; s < RAR_REPLEN_SYMBOLS; ++s) c.rep_cost[s] = price(c.lengths[RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS + s]);
    uint64_t count = 0, bits = 0;
    for (int s = 0; s < 256; ++s) {
        count += freq[s];
        bits += uint64_t(freq[s]) * (c.lengths[s] ? c.lengths[s] : 15);
    }
    if (count) c.avg_literal = float(bits) / float(count);
}


}  // namespace

void flush_general_block(Coder& c, const Item* items, size_t count, bool& opens_entry, bool force_new) {
    uint32_t freq[RAR_GENERAL_TABLE_SIZE] = {};
    uint64_t extra_bits = 0;
    for (size_t i = 0; i < count; ++i) {
        const Item& it = items[i];
        freq[it.sym]++;
        if (it.table2 == 1) freq[RAR_LIT_SYMBOLS + it.sym2]++;
        if (it.table2 == 2) freq[RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS + it.sym2]++;
        extra_bits += it.bits1 + it.bits2;
    }
    write_block_tables(c, Layout{false, 1}, freq, extra_bits, opens_entry, force_new);
    for (size_t i = 0; i < count; ++i) {
        const Item& it = items[i];
        c.put_symbol(it.sym);
        c.out.put(it.extra1, it.bits1);
        if (it.table2) {
            c.put_symbol((it.table2 == 1 ? RAR_LIT_SYMBOLS : RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS) + it.sym2);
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

// Codes symbols [from, end) of a multimedia block whose first symbol is on
// the current channel.
void flush_audio_block(Coder& c, const uint8_t* symbols, size_t count, int channels, bool& opens_entry,
                       bool force_new) {
    uint32_t freq[RAR_MAX_TABLE_SIZE] = {};
    int ch = c.cur_channel >= channels ? 0 : c.cur_channel;
    for (size_t i = 0; i < count; ++i) {
        freq[ch * RAR_AUDIO_SYMBOLS + symbols[i]]++;
        if (++ch == channels) ch = 0;
    }
    write_block_tables(c, Layout{true, channels}, freq, 0, opens_entry, force_new);
    ch = c.cur_channel;
    for (size_t i = 0; i < count; ++i) {
        c.put_symbol(ch * RAR_AUDIO_SYMBOLS + symbols[i]);
        if (++ch == channels) ch = 0;
    }
    c.cur_channel = ch;
}

void flush_audio_end(Coder& c, const uint8_t* symbols, size_t count, int channels, bool& opens_entry) {
    flush_entry_end(c, count, opens_entry, [&](Coder& to, size_t from, size_t upto, bool& opens, bool force_new) {
        flush_audio_block(to, symbols + from, upto - from, channels, opens, force_new);
    });
}

void finish_entry(Coder& c) {
    if (!peeks_inside(c)) write_noop_tables(c);
}

}  // namespace rar_compress_internal
