// The decoder's shortcuts against the slow forms they stand for: the quick
// code lookup against the walk over the limits, on every 16-bit peek and on
// code sets that no encoder would make; the piecewise match copy against a
// byte-by-byte copy, for every overlap a match can have; and the wanted
// entry decoded straight into its output buffer against the same stream
// decoded through the ring.
#include <random>

#include "tests/archive/rar_test_util.h"

namespace {

void expect_quick_lookup_agrees(const std::vector<unsigned char>& lengths, const char* what) {
    const uint32_t n = uint32_t(lengths.size());
    DecodeTable table;
    rar_build_decode_table(lengths.data(), table, n);
    auto st = fresh_state();
    for (uint32_t peek = 0; peek < 0x10000; peek++) {
        st->inbuf[0] = uint8_t(peek >> 8);
        st->inbuf[1] = uint8_t(peek);
        st->inbuf[2] = 0;
        st->inbuf_pos = 0;
        st->inbuf_bit = 0;
        uint32_t walked = rar_decode_symbol(*st, table);
        uint32_t walked_length = st->inbuf_pos * 8 + st->inbuf_bit;
        uint32_t length = 0;
        uint32_t quick = rar_decode_peeked(table, peek, &length);
        ASSERT_EQ(quick, walked) << what << ", peek " << peek;
        ASSERT_EQ(length, walked_length) << what << ", peek " << peek;
    }
}

TEST(DecodeShortcuts, QuickLookupGivesWhatTheLimitsGiveOnEveryPeek) {
    std::mt19937 rng(7);
    auto random_lengths = [&](uint32_t n, uint32_t zero_share, uint32_t max_len) {
        std::vector<unsigned char> v(n);
        for (auto& x : v) x = rng() % 100 < zero_share ? 0 : (unsigned char)(1 + rng() % max_len);
        return v;
    };
    // A complete code with lengths spread over 1..15.
    std::vector<unsigned char> complete(RAR_LIT_SYMBOLS, 0);
    for (uint32_t i = 0; i < 14; i++) complete[i] = (unsigned char)(i + 1);
    complete[14] = 15;
    // Every length at its widest: the limits clamp at 0xFFFF early.
    std::vector<unsigned char> flat15(RAR_LIT_SYMBOLS, 15);
    // More 1-bit codes than there is room for.
    std::vector<unsigned char> oversubscribed(RAR_DIST_SYMBOLS, 1);
    std::vector<unsigned char> single(RAR_REPLEN_SYMBOLS, 0);
    single[5] = 1;
    // Nibbles above 15 are read modulo 16 by the table builder.
    std::vector<unsigned char> high_nibbles = {0x13, 0x22, 0xF2, 0x03, 0x41};
    struct Case {
        std::vector<unsigned char> lengths;
        const char* what;
    } cases[] = {
        {complete, "complete, 1..15 bits"},
        {flat15, "all 15 bits"},
        {oversubscribed, "over-subscribed"},
        {std::vector<unsigned char>(RAR_LENGTH_SYMBOLS, 0), "no codes"},
        {single, "one code"},
        {high_nibbles, "high nibbles"},
        {random_lengths(RAR_LIT_SYMBOLS, 60, 15), "random literal set"},
        {random_lengths(RAR_AUDIO_SYMBOLS, 20, 15), "random audio set"},
        {random_lengths(RAR_DIST_SYMBOLS, 50, 9), "random short codes"},
        {random_lengths(RAR_LENGTH_SYMBOLS, 10, 12), "random code-length set"},
    };
    for (const Case& c : cases) expect_quick_lookup_agrees(c.lengths, c.what);
}

// The fast tables of the straight loop against the walk: wherever an entry
// is set, what it says (code length, symbol, extra bits, base; or two
// literals and where the second starts) is what walking the limits gives for
// every peek under its prefix.
void expect_fast_tables_agree(const std::vector<unsigned char>& lengths, const char* what) {
    auto st = fresh_state();
    auto table_of = [&](uint32_t n, DecodeTable& table) {
        std::vector<unsigned char> l(n, 0);
        for (uint32_t i = 0; i < n && i < lengths.size(); i++) l[i] = lengths[i];
        rar_build_decode_table(l.data(), table, n);
    };
    table_of(RAR_LIT_SYMBOLS, st->lit_table);
    table_of(RAR_DIST_SYMBOLS, st->dist_table);
    table_of(RAR_REPLEN_SYMBOLS, st->replen_table);
    rar_build_fast_tables(*st);
    auto walk = [](const DecodeTable& table, uint32_t peek, uint32_t& length) {
        return rar_decode_peeked(table, peek & 0xFFFF, &length);
    };
    const uint32_t spare = 16 - RAR_FAST_BITS;
    uint32_t pairs = 0;
    for (uint32_t peek = 0; peek < 0x10000; peek++) {
        // Peeks past 16 bits matter to a pair's second code: the bits after
        // the peek are taken from a mix of the peek itself.
        const uint64_t bits = uint64_t(peek) << 48 | uint64_t((peek * 0x9E37u) & 0xFFFF) << 32;
        const uint32_t lit = st->lit_fast.entry[peek >> spare];
        if (lit & RAR_FAST_PAIR) {
            pairs++;
            uint32_t len1 = 0, len2 = 0;
            uint32_t first = walk(st->lit_table, peek, len1);
            uint32_t second = walk(st->lit_table, uint32_t(bits << len1 >> 48), len2);
            ASSERT_EQ(first, (lit >> 16) & 0xFF) << what << ", peek " << peek;
            ASSERT_EQ(second, lit >> 24) << what << ", peek " << peek;
            ASSERT_EQ(len1, (lit >> 6) & 15) << what << ", peek " << peek;
            ASSERT_EQ(len1 + len2, lit & 31) << what << ", peek " << peek;
            ASSERT_LE(lit & 31, uint32_t(RAR_FAST_BITS)) << what;
        } else if (lit) {
            uint32_t len = 0;
            uint32_t s = walk(st->lit_table, peek, len);
            ASSERT_EQ(s, (lit >> 16) & 0x1FF) << what << ", peek " << peek;
            ASSERT_EQ(len, lit & 31) << what << ", peek " << peek;
        }
        // Entries the table leaves out are made by the walk: the same fields.
        const uint32_t made = rar_fast_lit_entry(st->lit_table, bits);
        uint32_t len = 0;
        uint32_t s = walk(st->lit_table, peek, len);
        ASSERT_EQ(made, len | uint32_t(s >= 270 ? g_rar_length_bits[s - 270] : s >= 261 && s < 269 ? g_rar_short_bits[s - 261] : 0) << 6 | s << 16)
            << what << ", peek " << peek;
        if (lit && !(lit & RAR_FAST_PAIR)) {
            ASSERT_EQ(lit, made) << what << ", peek " << peek;
        }

        for (int kind = 0; kind < 2; kind++) {
            const DecodeTable& table = kind ? st->replen_table : st->dist_table;
            const uint32_t e = (kind ? st->replen_fast : st->dist_fast).entry[peek >> spare];
            const uint32_t slow = kind ? rar_fast_replen_entry(table, bits) : rar_fast_dist_entry(table, bits);
            uint32_t l = 0;
            uint32_t slot = walk(table, peek, l);
            uint32_t extra = kind ? g_rar_length_bits[slot] : g_rar_dist_bits[slot];
            uint32_t base = kind ? g_rar_length_base[slot] + 2 : g_rar_dist_base[slot] + 1;
            ASSERT_EQ(slow, l | extra << 5 | base << 10) << what << (kind ? ", lengths" : ", distances") << ", peek " << peek;
            if (e) {
                ASSERT_EQ(e, slow) << what << (kind ? ", lengths" : ", distances") << ", peek " << peek;
            }
        }
    }
    if (std::string(what) == "short literals") {
        EXPECT_GT(pairs, 0u) << "a set of 4-bit literals makes pairs";
    }
}

TEST(DecodeShortcuts, FastTablesGiveWhatTheLimitsGiveOnEveryPeek) {
    std::mt19937 rng(23);
    auto random_lengths = [&](uint32_t n, uint32_t zero_share, uint32_t max_len) {
        std::vector<unsigned char> v(n);
        for (auto& x : v) x = rng() % 100 < zero_share ? 0 : (unsigned char)(1 + rng() % max_len);
        return v;
    };
    std::vector<unsigned char> complete(RAR_LIT_SYMBOLS, 0);
    for (uint32_t i = 0; i < 14; i++) complete[i] = (unsigned char)(i + 1);
    complete[14] = 15;
    std::vector<unsigned char> short_literals(RAR_LIT_SYMBOLS, 10);
    for (int c = 'a'; c <= 'h'; c++) short_literals[c] = 4;
    struct Case {
        std::vector<unsigned char> lengths;
        const char* what;
    } cases[] = {
        {complete, "complete, 1..15 bits"},
        {std::vector<unsigned char>(RAR_LIT_SYMBOLS, 15), "all 15 bits"},
        {std::vector<unsigned char>(RAR_LIT_SYMBOLS, 1), "over-subscribed"},
        {std::vector<unsigned char>(RAR_LIT_SYMBOLS, 0), "no codes"},
        {short_literals, "short literals"},
        {random_lengths(RAR_LIT_SYMBOLS, 60, 15), "random set"},
        {random_lengths(RAR_LIT_SYMBOLS, 30, 6), "random short codes"},
        {random_lengths(RAR_LIT_SYMBOLS, 0, 9), "random, no gaps"},
    };
    for (const Case& c : cases) expect_fast_tables_agree(c.lengths, c.what);
}

void put_new_match(BitWriter& w, uint32_t length, uint32_t distance) {
    uint32_t slot = 27;
    while (g_rar_length_base[slot] + 3 > length) slot--;
    uint32_t dslot, dextra;
    dist_code(distance, dslot, dextra);
    put_match(w, slot, length - 3 - g_rar_length_base[slot], dslot, dextra);
}

// Distances below the length overlap (1 repeats one byte, 2..7 and 8 and
    // more are copied differently), distances at or above it do not; the
// lengths cross the 8- and 16-byte piece sizes. A literal after each
// match shows where it ended.
void every_overlap_stream(BitWriter& w, Bytes& expected) {
    const uint32_t distances[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 257, 4000};
    std::mt19937 rng(11);
    put_general_tables(w);
    for (int i = 0; i < 300; i++) {
        unsigned char c = (unsigned char)(rng() & 0xFF);
        put_literal(w, c);
        expected.push_back(c);
    }
    for (uint32_t distance : distances) {
        for (uint32_t length = 3; length <= 70; length++) {
            put_new_match(w, length, distance);
            for (uint32_t k = 0; k < length; k++) expected.push_back(expected[expected.size() - distance]);
            unsigned char mark = (unsigned char)(length * 7 + distance);
            put_literal(w, mark);
            expected.push_back(mark);
        }
    }
    // One long match far back, and a literal to close.
    put_new_match(w, 258, 5000);
    for (uint32_t k = 0; k < 258; k++) expected.push_back(expected[expected.size() - 5000]);
    put_literal(w, 'Z');
    expected.push_back('Z');
}

TEST(DecodeShortcuts, MatchCopyAgreesWithTheByteLoopForEveryOverlap) {
    BitWriter w;
    Bytes expected;
    every_overlap_stream(w, expected);
    auto st = fresh_state();
    Bytes out;
    EXPECT_TRUE(unpack(*st, w.bytes, uint32_t(expected.size()), out));
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected) << "first difference at "
                                 << (std::mismatch(out.begin(), out.end(), expected.begin()).first - out.begin());
    rar_free_window(*st);
}

TEST(DecodeShortcuts, MatchFromJustAheadInTheRingReadsTheOldBytes) {
    // A distance just short of the window size points a few bytes ahead of
    // the write position: the byte loop reads each old byte there before it
    // overwrites it. The window before the match is filled by hand, as a
    // previous lap of a solid stream would leave it.
    const uint32_t aheads[] = {1, 3, 7, 8, 15, 16, 17, 40};
    const uint32_t lengths[] = {3, 7, 14, 30, 100};
    for (uint32_t ahead : aheads) {
        for (uint32_t coded : lengths) {
            auto st = fresh_state();
            BitWriter first;
            put_general_tables(first);
            put_literal(first, 'a');
            Bytes out;
            ASSERT_TRUE(unpack(*st, first.bytes, 1, out));
            for (uint32_t i = 0; i < RAR_WINDOW_SIZE; i++) st->window[i] = (unsigned char)(i * 31 + 7);
            std::vector<unsigned char> model(st->window, st->window + RAR_WINDOW_SIZE);

            BitWriter w;
            put_new_match(w, coded, RAR_WINDOW_SIZE - ahead);
            put_literal(w, 'Z');
            const uint32_t length = coded + 2;  // a distance of 0x40000 or more adds two
            Bytes expected;
            for (uint32_t k = 0; k < length; k++) {
                uint32_t at = 1 + k;
                model[at] = model[(at + ahead) & RAR_WINDOW_MASK];
                expected.push_back(model[at]);
            }
            expected.push_back('Z');
            ASSERT_TRUE(unpack(*st, w.bytes, uint32_t(expected.size()), out, true)) << ahead << "/" << coded;
            EXPECT_TRUE(out == expected) << "ahead " << ahead << ", length " << length;
            rar_free_window(*st);
        }
    }
}

// One packed stream decoded twice: through the ring (rar_unpack_memory on a
// buffer of the caller's, which has no spare bytes) and as the wanted entry
// of an archive, which rar_extract decodes straight into its own buffer. The
// entry's CRC is that of what the ring made, so both must give the same
// result and the same bytes.
void expect_direct_matches_ring(const Bytes& stream, uint32_t size, const char* what, bool sound = true) {
    auto ring_state = fresh_state();
    Bytes ring;
    bool ring_ok = unpack(*ring_state, stream, size, ring);
    ASSERT_EQ(ring_ok, sound) << what;

    ArchiveBuilder b;
    ArchiveBuilder::File f = ArchiveBuilder::stored("e", ring);
    f.data = stream;
    f.unpacked = size;
    f.method = 0x33;
    b.marker().main_header().file(f);
    auto st = fresh_state();
    unsigned char* data = nullptr;
    uint32_t got = 0;
    int direct_ok = rar_extract_from_memory(*st, &data, &got, "e", b.b.data(), b.b.size(), nullptr);
    Bytes direct(data, data + got);
    std::free(data);
    ASSERT_EQ(direct_ok, ring_ok ? 1 : 0) << what;
    if (ring_ok) {
        ASSERT_EQ(direct.size(), ring.size()) << what;
        EXPECT_TRUE(direct == ring) << what << ": first difference at "
                                    << (std::mismatch(direct.begin(), direct.end(), ring.begin()).first - direct.begin());
    }
}

TEST(DecodeStraightIntoTheOutput, AgreesWithTheRingAtEveryEdge) {
    {
        BitWriter w;
        Bytes expected;
        every_overlap_stream(w, expected);
        expect_direct_matches_ring(w.finish(), uint32_t(expected.size()), "every overlap");
    }
    // Literals then one match of 10 bytes at distance 4: the match ends
    // exactly at the entry's end, or one byte past it (refused).
    for (uint32_t size : {14u, 13u, 15u}) {
        BitWriter w;
        put_general_tables(w);
        for (char c : std::string("wxyz")) put_literal(w, (unsigned char)c);
        put_new_match(w, 10, 4);
        expect_direct_matches_ring(w.finish(), size, size == 14 ? "match ends at the end" : "match runs past the end",
                                   size != 13);
    }
    {
        // A match reaching back before the entry's first byte reads the
        // zeros of a fresh window, then the bytes it has just written.
        BitWriter w;
        put_general_tables(w);
        put_literal(w, 'q');
        put_new_match(w, 40, 9);
        put_new_match(w, 20, 300);
        expect_direct_matches_ring(w.finish(), 61, "before the entry's start");
    }
    {
        // New tables switch to multimedia mid-entry and back: the ring goes
        // on from the bytes decoded straight, and a later match reads them.
        BitWriter w;
        put_general_tables(w);
        for (char c : std::string("abcdefgh")) put_literal(w, (unsigned char)c);
        put_command(w, 269);
        put_audio_tables(w, 1);
        for (uint32_t delta : {3u, 250u, 7u}) w.put(delta, AUDIO_BITS);
        w.put(256, AUDIO_BITS);
        put_general_tables(w, true, nullptr);
        put_new_match(w, 6, 10);
        put_literal(w, 'Z');
        expect_direct_matches_ring(w.finish(), 8 + 3 + 6 + 1, "mode switch mid-entry");
    }
    {
        // The stream ends before the entry does.
        BitWriter w;
        put_general_tables(w);
        put_literal(w, 'a');
        put_new_match(w, 100, 1);
        expect_direct_matches_ring(w.bytes, 5000, "packed data too short", false);
    }
    {
        // More than a window of literals, then matches of the whole window's
        // distance and just short of it.
        BitWriter w;
        put_general_tables(w);
        uint32_t x = 99;
        const uint32_t n = RAR_WINDOW_SIZE + 40;
        for (uint32_t i = 0; i < n; i++) put_literal(w, (unsigned char)((x = x * 1103515245u + 12345u) >> 24));
        put_new_match(w, 20, RAR_WINDOW_SIZE);
        put_new_match(w, 30, RAR_WINDOW_SIZE - 5);
        put_literal(w, 'E');
        expect_direct_matches_ring(w.finish(), n + 22 + 32 + 1, "a window's distance");
    }
}

// A general table set whose literals 'a'..'h' take 4 bits, so that two of
// them fit one fast-table prefix; every other main symbol takes 10 bits,
// distance slots 6 and length slots 5 as in the flat set. Symbols are written
// with their canonical codes.
struct ShortLiterals {
    std::vector<unsigned char> lengths;
    std::vector<uint32_t> codes;

    ShortLiterals() : lengths(RAR_GENERAL_TABLE_SIZE), codes(RAR_GENERAL_TABLE_SIZE) {
        for (int i = 0; i < int(RAR_GENERAL_TABLE_SIZE); i++)
            lengths[i] = i < int(RAR_LIT_SYMBOLS) ? (i >= 'a' && i <= 'h' ? 4 : 10)
                         : i < int(RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS) ? DIST_BITS
                                                                      : REPLEN_BITS;
        // Canonical codes per table: shorter codes first, then by symbol.
        auto assign = [&](int from, int n) {
            uint32_t count[16] = {}, next[16] = {};
            for (int i = 0; i < n; i++) count[lengths[from + i]]++;
            uint32_t code = 0;
            count[0] = 0;
            for (int len = 1; len < 16; len++) {
                code = (code + count[len - 1]) << 1;
                next[len] = code;
            }
            for (int i = 0; i < n; i++)
                if (lengths[from + i]) codes[from + i] = next[lengths[from + i]]++;
        };
        assign(0, RAR_LIT_SYMBOLS);
        assign(RAR_LIT_SYMBOLS, RAR_DIST_SYMBOLS);
        assign(RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS, RAR_REPLEN_SYMBOLS);
    }
    void tables(BitWriter& w, bool keep_previous = false, const unsigned char* prev = nullptr) const {
        w.put(0, 1);
        w.put(keep_previous ? 1 : 0, 1);
        put_length_code(w);
        for (int i = 0; i < int(RAR_GENERAL_TABLE_SIZE); i++)
            w.put(uint32_t((lengths[i] - (keep_previous && prev ? prev[i] : 0)) & 15), LEN_SYMBOL_BITS);
    }
    void symbol(BitWriter& w, uint32_t s) const { w.put(codes[s], lengths[s]); }
    void match(BitWriter& w, uint32_t length, uint32_t distance) const {
        uint32_t slot = 27;
        while (g_rar_length_base[slot] + 3 > length) slot--;
        uint32_t dslot, dextra;
        dist_code(distance, dslot, dextra);
        symbol(w, 270 + slot);
        if (g_rar_length_bits[slot]) w.put(length - 3 - g_rar_length_base[slot], g_rar_length_bits[slot]);
        symbol(w, RAR_LIT_SYMBOLS + dslot);
        if (g_rar_dist_bits[dslot]) w.put(dextra, g_rar_dist_bits[dslot]);
    }
};

// One entry decoded as rar_extract decodes it, into a buffer with or without
// spare bytes behind it (straight into it, or through the ring), but with no
// checksum in the way: every byte delivered, also when decoding stops short.
Bytes delivered_bytes(const Bytes& stream, uint32_t size, bool straight) {
    auto st = fresh_state();
    EXPECT_TRUE(rar_alloc_window(*st));
    Bytes out(size + RAR_OUT_SLACK, 0);
    uint32_t delivered = 0;
    st->packed_mem = stream.data();
    st->packed_left = uint32_t(stream.size());
    st->encryption_version = 0;
    st->found = true;
    st->out = out.data();
    st->out_has_slack = straight;
    st->out_size = &delivered;
    st->unpacked_size = size;
    rar_unpack(*st, false);
    st->packed_mem = nullptr;
    st->out = nullptr;
    st->out_size = nullptr;
    out.resize(delivered);
    return out;
}

// Where the straight loop takes two literals at once, it must stop after one
// wherever the ring would stop after one: at the entry's end, near the end of
// the packed data, and at a table change.
TEST(DecodeStraightIntoTheOutput, LiteralPairsStopWhereSingleSymbolsWould) {
    const ShortLiterals t;
    {
        // An odd and an even count of short literals and a long one, each
        // decoded into entries from one byte short of them to a few bytes
        // past (the zero bytes behind the stream decode as 'a', the all-zero
        // code, as far as the ring reads them).
        for (uint32_t count : {7u, 8u, 33u}) {
            BitWriter w;
            t.tables(w);
            for (uint32_t i = 0; i < count; i++) t.symbol(w, 'a' + (i * 5) % 8);
            t.symbol(w, 'Q');
            for (uint32_t size = count - 1; size <= count + 4; size++) {
                auto ring_state = fresh_state();
                Bytes ring;
                bool sound = unpack(*ring_state, w.finish(), size, ring);
                std::string what = "pairs to the end: " + std::to_string(count) + " literals, entry of " + std::to_string(size);
                expect_direct_matches_ring(w.finish(), size, what.c_str(), sound);
            }
        }
    }
    {
        // The packed data ends within a pair's reach: no padding behind the
        // stream, and entries that end at, just before and past its end. The
        // zero bits behind the data decode as 'a', the all-zero code, as long
        // as each starts within the data; a 10-bit literal in front shifts
        // the end within its last byte, so that one of them straddles it.
        for (uint32_t shifted : {0u, 1u}) {
            for (uint32_t count : {40u, 41u, 42u, 43u}) {
                BitWriter w;
                t.tables(w);
                if (shifted) t.symbol(w, 'Q');
                for (uint32_t i = 0; i < count; i++) t.symbol(w, 'b' + i % 7);
                for (uint32_t size = count + shifted - 2; size <= count + shifted + 4; size++) {
                    auto ring_state = fresh_state();
                    Bytes ring;
                    bool sound = unpack(*ring_state, w.bytes, size, ring);
                    std::string what = "at the data's end: " + std::to_string(shifted) + "+" + std::to_string(count) +
                                       " literals, entry of " + std::to_string(size);
                    expect_direct_matches_ring(w.bytes, size, what.c_str(), sound);
                    // Cut short, both deliver every byte they decoded.
                    EXPECT_TRUE(delivered_bytes(w.bytes, size, true) == delivered_bytes(w.bytes, size, false)) << what;
                }
            }
        }
    }
    {
        // New tables between two literals of what would be a pair, flat
        // codes for a while (no pairs), then the short set again, kept as
        // differences from the flat one; matches reach across every change.
        BitWriter w;
        t.tables(w);
        for (char c : std::string("abcdefgh")) t.symbol(w, (unsigned char)c);
        t.symbol(w, 'a');
        t.symbol(w, RAR_SYM_NEW_TABLES);
        put_general_tables(w);
        put_literal(w, 'x');
        put_new_match(w, 5, 7);
        put_command(w, RAR_SYM_NEW_TABLES);
        unsigned char flat[RAR_GENERAL_TABLE_SIZE];
        for (int i = 0; i < int(RAR_GENERAL_TABLE_SIZE); i++)
            flat[i] = i < int(RAR_LIT_SYMBOLS) ? LIT_BITS : i < int(RAR_LIT_SYMBOLS + RAR_DIST_SYMBOLS) ? DIST_BITS : REPLEN_BITS;
        t.tables(w, true, flat);
        for (char c : std::string("hgfe")) t.symbol(w, (unsigned char)c);
        t.match(w, 12, 14);
        t.symbol(w, 'c');
        expect_direct_matches_ring(w.finish(), 9 + 1 + 5 + 4 + 12 + 1, "table change mid-pair");
    }
}

TEST(DecodeStraightIntoTheOutput, MatchesEndingAtTheWindowsAndTheOutputsEnd) {
    const ShortLiterals t;
    BitWriter w;
    t.tables(w);
    uint32_t x = 5;
    const uint32_t before = RAR_WINDOW_SIZE - 10;
    for (uint32_t i = 0; i < before; i++) t.symbol(w, 'a' + ((x = x * 1103515245u + 12345u) >> 29));
    // Ends exactly where the ring wraps, then one that crosses it and one
    // that reads across it.
    t.match(w, 10, 3);
    t.match(w, 20, 100);
    t.match(w, 40, 35);
    // The last match ends exactly at the entry's end, with a distance that
    // copies whole 16-byte pieces past it.
    t.match(w, 3, 1000);
    const uint32_t size = before + 10 + 20 + 40 + 3;
    expect_direct_matches_ring(w.finish(), size, "window's end, then the output's end");
    expect_direct_matches_ring(w.finish(), size - 1, "last match one byte past the end", false);
}

TEST(DecodeStraightIntoTheOutput, EntriesThatStartInMultimediaMode) {
    // New tables at every channel of a round; multimedia to multimedia with
    // another channel count, to general mode and back.
    for (int channels : {1, 2, 3, 4}) {
        for (int before : {300, 301, 302, 303}) {
            BitWriter w;
            put_audio_tables(w, channels);
            std::mt19937 rng{uint32_t(channels * 1000 + before)};
            for (int i = 0; i < before; i++) w.put(rng() % 256, AUDIO_BITS);
            w.put(256, AUDIO_BITS);
            const int other = channels % 4 + 1;
            put_audio_tables(w, other);
            for (int i = 0; i < 29; i++) w.put(rng() % 256, AUDIO_BITS);
            w.put(256, AUDIO_BITS);
            put_general_tables(w);
            put_literal(w, 'k');
            put_new_match(w, 50, 123);
            put_command(w, RAR_SYM_NEW_TABLES);
            put_audio_tables(w, channels);
            for (int i = 0; i < 17; i++) w.put(rng() % 256, AUDIO_BITS);
            const uint32_t size = uint32_t(before) + 29 + 1 + 50 + 17;
            const std::string what = std::to_string(channels) + " channel(s), tables after " + std::to_string(before);
            expect_direct_matches_ring(w.finish(), size, what.c_str());
            expect_direct_matches_ring(w.bytes, size + 4000, (what + ", data too short").c_str(), false);
            EXPECT_TRUE(delivered_bytes(w.bytes, size + 4000, true) == delivered_bytes(w.bytes, size + 4000, false)) << what;
        }
    }
}

}  // namespace
