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

// compress() hands the input to the match finder in pieces of this size (4 MiB) and codes each
// segment of the plan piece by piece.
constexpr size_t kChunk = 4u << 20;
// A general block is flushed once it holds this many items (32768), unless that would be at the
// entry's very end, which goes through the entry-end path instead.
constexpr size_t kBlockItems = 1 << 15;
// Multimedia data is coded in blocks of 256 KiB, each planned and flushed on its own.
constexpr size_t kAudioBlockBytes = 1 << 18;

struct LevelParams {
    int max_chain;
    uint32_t nice_len;   // a match this long is taken without looking further
    uint32_t lazy_below; // only a match shorter than this is weighed against the next position's
    bool insert_all;     // hash every position inside a match, not just its first few
    bool quick_ahead;    // search the next position with a shorter chain
};

// Level 1 has lazy_below 0, so the test ch.len < lazy_below never holds and it never looks one
// position ahead; levels 1 to 3 also skip searches in runs of misses. The constructor clamps the
// level to 1..5, so the default case is level 5.
LevelParams level_params(int level) {
    switch (level) {
    case 1: return {4, 24, 0, false, true};
    case 2: return {8, 32, 8, false, true};
    case 3: return {8, 32, 16, true, true};
    case 4: return {128, 160, 128, true, false};
    default: return {1024, 258, 128, true, false};
    }
}

// The parser's pick at one position.
struct Choice {
    // gain is the bits saved against coding len bytes as average literals. The default, a literal,
    // has gain 0, so any candidate must save at least something to replace it.
    enum Kind { kLiteral, kRepeatLast, kRecent, kShort, kNew } kind = kLiteral;
    uint32_t len = 1;
    uint32_t dist = 0;
    int recent = 0;
    float gain = 0;
};

}  // namespace

struct RarCompressor::State {
    explicit State(int level) : finder(level < 5 ? 4 : 3) {}
    RarCompressOptions options;
    LevelParams params;
    MatchFinder finder;
    Coder coder;
    bool started = false;  // a stream has begun (tables exist for a solid continuation)
};

namespace {

// ---------------------------------------------------------------- general mode

float new_match_cost(const Coder& c, uint32_t len, uint32_t dist) {
    // Mirrors the kNew case of encode_choice: the length is written less the far-distance bonus
    // and the minimum of 3, and the distance as dist - 1. Each slot costs its symbol's code length
    // plus its extra bits.
    const int k = length_slot(len - rar_far_length_bonus(dist) - 3);
    const int d = dist_slot(dist - 1);
    return c.lit_cost[RAR_SYM_MATCH_FIRST + k] + g_rar_length_bits[k] + c.dist_cost[d] + g_rar_dist_bits[d];
}

// A recent distance has its minimum length at 2 and costs no distance bits. Its length slot is
// priced from the repeat-length table.
float recent_cost(const Coder& c, int index, uint32_t len, uint32_t dist) {
    const int r = length_slot(len - rar_recent_length_bonus(dist) - 2);
    return c.lit_cost[RAR_SYM_RECENT_FIRST + index] + c.rep_cost[r] + g_rar_length_bits[r];
}

// A short match has the implicit length 2; only the slot symbol and its extra bits for dist - 1
// are paid.
float short_cost(const Coder& c, uint32_t dist) {
    const int k = short_slot(dist - 1);
    return c.lit_cost[RAR_SYM_SHORT_FIRST + k] + g_rar_short_bits[k];
}

inline uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t max_len) {
    uint32_t n = 0;
    while (n < max_len && a[n] == b[n]) ++n;
    return n;
}

// The best way to code the bytes at pos, given the coder's state.
Choice choose(const Coder& c, const MatchFinder& f, size_t pos, size_t end, const LevelParams& p) {
    // Stays a literal of length 1 unless some candidate shows a positive gain.
    Choice best;
    const uint8_t* data = f.data();
    const size_t avail = end - pos;
    if (avail < 2) return best;
    // No distance may reach before the finder's history or beyond the format's largest distance.
    const size_t reach = std::min<size_t>(pos - f.history_start(), MatchFinder::kMaxDistance);
    auto consider = [&](Choice::Kind kind, uint32_t len, uint32_t dist, int index, float cost) {
        // Only a strictly larger gain replaces the best, so on ties the earlier candidate wins, in
        // the order repeat-last, recent, new, short.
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
        consider(Choice::kRepeatLast, c.last_len, c.last_dist, 0, c.lit_cost[RAR_SYM_REPEAT_LAST]);
    // The four recent distances form a ring: i = 0 is the one pushed last, found at recent_idx -
    // 1.
    for (int i = 0; i < 4; ++i) {
        const uint32_t d = c.recent[(c.recent_idx - 1 - i) & 3];
        if (!d || d > reach) continue;
        const uint32_t adj = rar_recent_length_bonus(d);
        // The cap of 257 plus the bonus and the floor of 2 plus the bonus keep the coded value len
        // - bonus - 2 between 0 and 255.
        const uint32_t len = common_length(data + pos, data + pos - d, std::min<size_t>(avail, 257 + adj));
        if (len >= 2 + adj) consider(Choice::kRecent, len, d, i, recent_cost(c, i, len, d));
    }
    if (avail >= 3) {
        uint32_t dist = 0;
        const uint32_t len = f.longest(pos, static_cast<uint32_t>(std::min<size_t>(avail, 258)), p.max_chain, p.nice_len, &dist);
        if (len) {
            // Capping at 258 plus the bonus keeps len - bonus - 3 at most 255.
            const uint32_t capped = std::min(len, 258 + rar_far_length_bonus(dist));
            consider(Choice::kNew, capped, dist, 0, new_match_cost(c, capped, dist));
        }
    }
    // The two-byte short form is tried only when nothing of three or more bytes was found.
    if (best.len < 3) {
        const uint32_t d = f.short_distance(pos);
        if (d && d <= reach) consider(Choice::kShort, 2, d, 0, short_cost(c, d));
    }
    return best;
}

// Besides building the item, each match pushes its distance into the coder's history exactly as
// the decoder will. choose() at the next position reads that history for repeat-last and recent
// candidates, so choices must be encoded in stream order.
Item encode_choice(Coder& c, const Choice& ch, uint8_t literal) {
    Item it{};
    switch (ch.kind) {
    case Choice::kLiteral:
        it.sym = literal;
        break;
    case Choice::kRepeatLast:
        it.sym = RAR_SYM_REPEAT_LAST;
        c.push_distance(c.last_dist, c.last_len, true);
        break;
    case Choice::kRecent: {
        const uint32_t value = ch.len - rar_recent_length_bonus(ch.dist) - 2;
        const int r = length_slot(value);
        it.sym = static_cast<uint16_t>(RAR_SYM_RECENT_FIRST + ch.recent);
        // table2 selects the second symbol's table: 1 is the distance table, 2 the repeat-length
        // table (see flush_general_block's offsets).
        it.table2 = 2;
        it.sym2 = static_cast<uint8_t>(r);
        it.bits2 = g_rar_length_bits[r];
        it.extra2 = value - g_rar_length_base[r];
        c.push_distance(ch.dist, ch.len, false);
        break;
    }
    case Choice::kShort: {
        const int k = short_slot(ch.dist - 1);
        it.sym = static_cast<uint16_t>(RAR_SYM_SHORT_FIRST + k);
        it.bits1 = g_rar_short_bits[k];
        it.extra1 = ch.dist - 1 - g_rar_short_base[k];
        c.push_distance(ch.dist, 2, false);
        break;
    }
    case Choice::kNew: {
        const uint32_t value = ch.len - rar_far_length_bonus(ch.dist) - 3;
        const int k = length_slot(value);
        const int d = dist_slot(ch.dist - 1);
        it.sym = static_cast<uint16_t>(RAR_SYM_MATCH_FIRST + k);
        it.bits1 = g_rar_length_bits[k];
        it.extra1 = value - g_rar_length_base[k];
        it.table2 = 1;
        it.sym2 = static_cast<uint8_t>(d);
        it.bits2 = g_rar_dist_bits[d];
        it.extra2 = ch.dist - 1 - g_rar_dist_base[d];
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
    // The 3-byte and 2-byte heads are hashed only where that many bytes exist in the finder's
    // data.
    auto insert = [&](size_t at) {
        if (at + 3 <= f.size()) f.insert(at);
        if (at + 2 <= f.size()) f.insert2(at);
    };
    // When the lazy look prefers the next position, its choice is kept here and coded without
    // searching again, even though it was found with the weaker look-ahead parameters.
    Choice pending;
    bool have_pending = false;
    uint32_t misses = 0;  // positions in a row that found nothing
    while (pos < end) {
        // In data that keeps finding nothing (sound, compressed files) the
        // faster levels search only every fourth position, later every
        // sixteenth: each search there costs cache misses and rarely pays.
        const uint32_t stride_mask = misses >= 512 ? 15 : misses >= 64 ? 3 : 0;
        // Example: after 100 misses the mask is 3, so at misses = 101 (101 & 3 = 1) the byte goes
        // out as a literal unsearched. Only every fourth miss searches.
        if (p.quick_ahead && !have_pending && (misses & stride_mask) != 0) {
            items.push_back(encode_choice(c, Choice(), data[pos]));
            insert(pos);
            ++pos;
            ++misses;
            if (items.size() >= kBlockItems && pos < end) {
                flush_general_block(c, items.data(), items.size(), opens_entry, false);
                items.clear();
            }
            continue;
        }
        Choice ch = have_pending ? pending : choose(c, f, pos, end, p);
        have_pending = false;
        misses = ch.kind == Choice::kLiteral ? misses + 1 : 0;
        // pos is hashed before pos + 1 is searched, so the look-ahead can find a match at distance
        // 1. Neither branch below hashes pos again.
        if (ch.kind != Choice::kLiteral && ch.len < p.lazy_below && pos + 1 < end) {
            insert(pos);
            // The look one position ahead need not search as hard.
            LevelParams ahead = p;
            // Example: max_chain 8 with a current match of 20 bytes gives 8 >> 2 = 2; it never
            // goes below 1.
            if (p.quick_ahead) ahead.max_chain = std::max(1, p.max_chain >> (ch.len >= 16 ? 2 : 1));
            const Choice next = choose(c, f, pos + 1, end, ahead);
            // Taking the next match costs a literal for data[pos] first. Its price above the
            // average is charged against the next match's gain.
            const float literal_loss = c.lit_cost[data[pos]] - c.avg_literal;
            if (next.kind != Choice::kLiteral && next.gain - literal_loss > ch.gain) {
                items.push_back(encode_choice(c, Choice(), data[pos]));
                pending = next;
                have_pending = true;
                ++pos;
            } else {
                items.push_back(encode_choice(c, ch, data[pos]));
                const size_t stop = pos + ch.len;
                // Without insert_all, only the match's first four positions are hashed; pos is
                // already in.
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
    // Only the segment that ends the entry takes the end path; otherwise the leftover items become
    // an ordinary block, and more segments may follow.
    if (entry_end) {
        flush_general_end(c, items, opens_entry);
    } else if (!items.empty()) {
        flush_general_block(c, items.data(), items.size(), opens_entry, false);
    }
}

// ---------------------------------------------------------------- multimedia mode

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
            // The byte channel advances with every byte and wraps at channels, the same rotation
            // flush_audio_block recounts from cur_channel.
            symbols[i] = c.predictor.encode(ch, data[pos + i]);
            if (++ch == channels) ch = 0;
        }
        if (entry_end && stop == end) {
            flush_audio_end(c, symbols.data(), symbols.size(), channels, opens_entry);
        } else {
            flush_audio_block(c, symbols.data(), symbols.size(), channels, opens_entry, false);
        }
        // The sound bytes are hashed after coding, so later general segments and solid entries can
        // match against them.
        for (size_t at = pos; at < stop; ++at) {
            if (at + 3 <= f.size()) f.insert(at);
            if (at + 2 <= f.size()) f.insert2(at);
        }
        pos = stop;
    }
}

// ---------------------------------------------------------------- mode choice

double entropy_bits(const uint32_t* freq, int n, uint64_t total) {
    // Total bits for an ideal code of these counts: the sum of -f * log2(f / total) over every
    // nonzero count.
    double bits = 0;
    for (int s = 0; s < n; ++s)
        if (freq[s]) bits -= double(freq[s]) * std::log2(double(freq[s]) / double(total));
    return bits;
}

// For data without a WAV header: the channel count whose prediction residue
// looks clearly cheaper than the raw bytes, or 0.
int guess_audio_channels(const uint8_t* data, size_t size) {
    // Only the first 256 KiB are examined; anything under 4096 bytes is never taken for sound.
    const size_t sample = std::min<size_t>(size, 1 << 18);
    if (sample < 4096) return 0;
    uint32_t raw[256] = {};
    for (size_t i = 0; i < sample; ++i) raw[data[i]]++;
    const double raw_bits = entropy_bits(raw, 256, sample);
    int best = 0;
    // A channel count must beat 85% of the raw bits. Example: 262144 bytes at 8 bits each give
    // 2097152 bits, so it must come under about 1782579.
    double best_bits = raw_bits * 0.85;
    for (int channels = 1; channels <= 4; ++channels) {
        // Each count runs a fresh predictor and keeps one histogram per channel, as multimedia
        // mode codes each channel with its own table.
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
        // A strict comparison, so on a tie the smaller channel count stands.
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

// audio_channels above 0 forces multimedia mode and 0 forces general mode; any other value, such
// as kRarAudioAuto, detects per entry. An empty entry is one empty general segment.
std::vector<Segment> plan_segments(const uint8_t* data, size_t size, int audio_channels) {
    if (audio_channels > 0) return {{0, size, audio_channels}};
    if (audio_channels == 0 || size == 0) return {{0, size, 0}};
    size_t offset = 0;
    if (const int channels = wav_channels(data, size, &offset)) {
        // The header goes in general mode, which leaves the channel rotation
        // alone, so the first sample byte lands on channel 0.
        std::vector<Segment> plan;
        if (offset) plan.push_back({0, offset, 0});
        // If the data chunk has no bytes after its header, no sound segment is planned.
        if (offset < size) plan.push_back({offset, size, channels});
        return plan;
    }
    const int guessed = guess_audio_channels(data, size);
    return {{0, size, guessed}};
}

}  // namespace

// The level is clamped before the finder is built, since its argument depends on the level, and
// again for the stored options.
RarCompressor::RarCompressor(const RarCompressOptions& options) : state_(new State(std::clamp(options.level, 1, 5))) {
    state_->options = options;
    state_->options.level = std::clamp(options.level, 1, 5);
    state_->params = level_params(state_->options.level);
}

RarCompressor::~RarCompressor() = default;

// Levels 1..5 give the method bytes 0x31..0x35.
uint8_t RarCompressor::method() const { return static_cast<uint8_t>(RAR_METHOD_STORED + state_->options.level); }

std::vector<uint8_t> RarCompressor::compress(const uint8_t* data, size_t size, bool continue_solid) {
    State& st = *state_;
    // A solid continuation with no earlier call also starts fresh, so the first entry always
    // resets the window, tables and predictor.
    if (!continue_solid || !st.started) {
        st.finder.reset();
        st.coder = Coder();
        st.coder.predictor.reset();
    }
    st.started = true;
    Coder& c = st.coder;
    // The output, the within-entry table flag and the peek bound are per entry. With
    // tables_in_entry false, the first table set of an entry never keeps the previous lengths.
    c.out = BitWriter();
    c.tables_in_entry = false;
    c.peek_end = 0;
    // Only an entry that does not continue a solid stream opens with a table set written without
    // the switch symbol.
    bool opens_entry = !continue_solid;
    // An empty entry runs no chunk loop, so its table set is written here.
    if (opens_entry && size == 0) {
        // The decoder reads a table set before anything else.
        std::vector<Item> none;
        flush_general_end(c, none, opens_entry);
    }
    const std::vector<Segment> plan = plan_segments(data, size, st.options.audio_channels);
    // append() returns where the piece begins in the finder's buffer. Segment bounds, which count
    // from the start of data, are shifted by base - chunk, and a segment that crosses pieces is
    // coded once per piece.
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
    // Adds a byte-aligned no-op table set when the last codes would be peeked past the stream's
    // end.
    finish_entry(c);
    return c.out.finish();
}
