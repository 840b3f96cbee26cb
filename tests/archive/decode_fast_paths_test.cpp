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

}  // namespace
