// Hand-made packed streams, one per case of the decoder, written with flat
// code tables (see rar_test_util.h) so that each symbol is a plain number.
// Every stream ends where its last symbol ends: a decoder that makes too many
// or too few bytes fails the exact-size check, and a closing literal shows
// where the bytes before it ended.
#include <cstring>

#include "tests/archive/rar_test_util.h"

namespace {

Bytes text(const std::string& s) { return bytes_of(s); }

struct Decoded {
    bool ok;
    Bytes bytes;
};

Decoded decode(const BitWriter& w, uint32_t size, RarState* state = nullptr) {
    auto own = fresh_state();
    RarState& st = state ? *state : *own;
    Decoded d;
    d.ok = unpack(st, w.bytes, size, d.bytes);
    if (!state) rar_free_window(st);
    return d;
}

void put_new_match(BitWriter& w, uint32_t length, uint32_t distance) {
    // length as coded (before the distance adjustments), 3..258
    uint32_t slot = 27;
    while (g_rar_length_base[slot] + 3 > length) slot--;
    uint32_t dslot, dextra;
    dist_code(distance, dslot, dextra);
    put_match(w, slot, length - 3 - g_rar_length_base[slot], dslot, dextra);
}

TEST(UnpackStream, LiteralsOnly) {
    BitWriter w;
    put_general_tables(w);
    for (char c : std::string("abc\xff")) put_literal(w, (unsigned char)c);
    Decoded d = decode(w, 4);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, text("abc\xff"));
}

TEST(UnpackStream, DistanceOneMatchOfLengthFive) {
    BitWriter w;
    put_general_tables(w);
    put_literal(w, 'x');
    put_match(w, 2, 0, 0, 0);  // length slot 2: 2 + 3 = 5; distance slot 0: 1
    put_literal(w, 'Z');
    Decoded d = decode(w, 7);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, text("xxxxxxZ"));
}

TEST(UnpackStream, RepeatRightAfterAResetWritesNothing) {
    BitWriter w;
    put_general_tables(w);
    put_command(w, 256);  // last match: distance 0, length 0
    put_literal(w, 'a');
    auto st = fresh_state();
    Decoded d = decode(w, 1, st.get());
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, text("a"));
    EXPECT_EQ(st->recent_dist[0], 0u);
    EXPECT_EQ(st->recent_idx, 1u) << "the empty match still enters the recent distances";
    rar_free_window(*st);
}

// 16 literals, then new matches at distances 16, 0x101, 0x2000 and 0x40000
// (the last three copy zeros from before the entry): 31 bytes, and the recent
// distances 16, 0x101, 0x2000, 0x40000 from oldest to newest.
std::string recent_prefix(BitWriter& w) {
    put_general_tables(w);
    std::string lit = "0123456789ABCDEF";
    for (char c : lit) put_literal(w, (unsigned char)c);
    put_new_match(w, 3, 16);
    put_new_match(w, 3, 0x101);
    put_new_match(w, 3, 0x2000);  // + 1 for 0x2000 and more: 4 bytes
    put_new_match(w, 3, 0x40000);  // + 2: 5 bytes
    return lit + "012" + std::string(3 + 4 + 5, '\0');
}

TEST(UnpackStream, RecentDistanceSymbolsAndTheirLengthRules) {
    struct Case {
        uint32_t symbol, replen_slot, replen_extra;
        std::string copied;
    } cases[] = {
        {257, 0, 0, std::string(5, '\0')},                     // 0x40000: 2 + 3
        {258, 0, 0, std::string(4, '\0')},                     // 0x2000: 2 + 2
        {259, 0, 0, std::string(3, '\0')},                     // 0x101: 2 + 1
        {260, 0, 0, "F0"},                                     // 16: 2
        {260, 9, 1, "F012" + std::string(9, '\0')},            // slot 9, one extra bit: 10 + 1 + 2
    };
    for (const Case& c : cases) {
        BitWriter w;
        std::string expected = recent_prefix(w);
        put_command(w, c.symbol);
        w.put(c.replen_slot, REPLEN_BITS);
        if (g_rar_length_bits[c.replen_slot]) w.put(c.replen_extra, g_rar_length_bits[c.replen_slot]);
        put_literal(w, 'Z');
        expected += c.copied + "Z";
        Decoded d = decode(w, uint32_t(expected.size()));
        EXPECT_TRUE(d.ok) << c.symbol;
        EXPECT_EQ(d.bytes, text(expected)) << c.symbol;
    }
}

TEST(UnpackStream, RepeatOfTheLastMatch) {
    BitWriter w;
    put_general_tables(w);
    for (char c : std::string("abcd")) put_literal(w, (unsigned char)c);
    put_new_match(w, 3, 4);  // "abc"
    put_command(w, 256);     // again: "dab"
    put_literal(w, 'Z');
    Decoded d = decode(w, 11);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, text("abcdabcdabZ"));
}

TEST(UnpackStream, ShortMatches) {
    struct Case {
        uint32_t slot, extra;
        std::string copied;  // after the bytes 0..255
    } cases[] = {
        {0, 0, "\xff\xff"},  // distance 1
        {0, 3, "\xfc\xfd"},  // distance 4
        {3, 5, std::string("\xea\xeb")},  // 16 + 1 + 5 = 22
        {7, 63, std::string("\x00\x01", 2)},  // 192 + 1 + 63 = 256
    };
    for (const Case& c : cases) {
        BitWriter w;
        put_general_tables(w);
        std::string expected;
        for (int i = 0; i < 256; i++) {
            put_literal(w, (unsigned char)i);
            expected += char(i);
        }
        put_command(w, 261 + c.slot);
        w.put(c.extra, g_rar_short_bits[c.slot]);
        put_literal(w, 'Z');
        expected += c.copied + "Z";
        Decoded d = decode(w, uint32_t(expected.size()));
        EXPECT_TRUE(d.ok) << c.slot;
        EXPECT_EQ(d.bytes, text(expected)) << c.slot << " " << c.extra;
    }
}

TEST(UnpackStream, LongDistancesAddToTheLength) {
    struct Case {
        uint32_t distance, length;
    } cases[] = {{0x1FFF, 3}, {0x2000, 4}, {0x3FFFF, 4}, {0x40000, 5}, {0xFFFFF, 5}};
    for (const Case& c : cases) {
        BitWriter w;
        put_general_tables(w);
        put_literal(w, 'a');
        put_new_match(w, 3, c.distance);
        put_literal(w, 'Z');
        std::string expected = "a" + std::string(c.length, '\0') + "Z";
        Decoded d = decode(w, uint32_t(expected.size()));
        EXPECT_TRUE(d.ok) << c.distance;
        EXPECT_EQ(d.bytes, text(expected)) << c.distance;
    }
}

TEST(UnpackStream, MatchAcrossTheWindowEndAndTheFlushOrder) {
    // An alphabet repeated past 1 MiB by matches at distance 26: one match
    // crosses the end of the window, and the last flush has to deliver the
    // window's tail before its head.
    const uint32_t total = RAR_WINDOW_SIZE + 1000;
    BitWriter w;
    put_general_tables(w);
    for (int i = 0; i < 26; i++) put_literal(w, (unsigned char)('A' + i));
    uint32_t done = 26;
    put_new_match(w, 258, 26);
    done += 258;
    while (total - done > 258 + 258) {
        put_command(w, 256);
        done += 258;
    }
    uint32_t rest = total - done;  // 259..516: two matches
    put_new_match(w, rest - rest / 2, 26);
    put_new_match(w, rest / 2, 26);
    Bytes expected(total);
    for (uint32_t i = 0; i < total; i++) expected[i] = uint8_t('A' + i % 26);
    auto st = fresh_state();
    Decoded d = decode(w, total, st.get());
    EXPECT_TRUE(d.ok);
    EXPECT_TRUE(d.bytes == expected) << "first difference at "
                                    << (std::mismatch(d.bytes.begin(), d.bytes.end(), expected.begin()).first -
                                        d.bytes.begin());
    EXPECT_EQ(st->win_pos, total & RAR_WINDOW_MASK);
    rar_free_window(*st);
}

TEST(UnpackStream, StreamThatWouldOverrunTheEntryIsRefused) {
    BitWriter w;
    put_general_tables(w);
    put_literal(w, 'a');
    put_new_match(w, 10, 1);  // 11 bytes for an entry of 4
    Decoded d = decode(w, 4);  // the guard byte behind the entry is checked in unpack()
    EXPECT_FALSE(d.ok);
}

TEST(UnpackStream, StreamThatRunsOutFailsInsteadOfDecodingStaleBytes) {
    BitWriter w;
    put_general_tables(w);
    put_literal(w, 'a');
    Decoded d = decode(w, 5000);
    EXPECT_FALSE(d.ok);
}

// Loads `bytes` as the whole input of a state's bit reader.
void load_bits(RarState& st, const Bytes& bytes) {
    ASSERT_LE(bytes.size(), size_t(RAR_INBUF_SIZE));
    std::memset(st.inbuf, 0, sizeof st.inbuf);
    std::memcpy(st.inbuf, bytes.data(), bytes.size());
    st.inbuf_pos = 0;
    st.inbuf_bit = 0;
    st.inbuf_top = int32_t(bytes.size());
    st.inbuf_valid = int32_t(bytes.size());
    st.packed_left = 0;
    st.packed_mem = nullptr;
    st.stream = nullptr;
}

size_t bit_position(const RarState& st) { return st.inbuf_pos * 8 + st.inbuf_bit; }

TEST(CodeTables, RunsOfRepeatsAndZerosStopAtTheTableSize) {
    BitWriter w;
    w.put(0, 2);  // general mode, previous lengths reset
    put_length_code(w);
    w.put(16, 5), w.put(0, 2);    // at position 0: repeat "length 0" three times -> 0..2
    w.put(9, 5);                  // 3: length 9
    w.put(16, 5), w.put(3, 2);    // 4..9: six more 9s
    w.put(17, 5), w.put(7, 3);    // 10..19: ten zeros
    w.put(18, 5), w.put(127, 7);  // 20..157: 138 zeros
    w.put(5, 5);                  // 158: length 5
    w.put(18, 5), w.put(127, 7);  // 159..296
    w.put(18, 5), w.put(127, 7);  // 297..373, the rest cut at the table size
    size_t end = w.bytes.size() * 8 - (8 - w.used);
    w.put(0x2AA, 10);  // bits that belong to whatever follows
    auto st = fresh_state();
    std::memset(st->prev_lengths, 7, sizeof st->prev_lengths);
    load_bits(*st, w.finish());
    rar_read_code_tables(*st);
    EXPECT_EQ(bit_position(*st), end) << "the run past the end must consume just its own bits";
    unsigned char expected[RAR_GENERAL_TABLE_SIZE] = {};
    for (int i = 3; i <= 9; i++) expected[i] = 9;
    expected[158] = 5;
    EXPECT_EQ(0, std::memcmp(st->prev_lengths, expected, sizeof expected));
    EXPECT_EQ(st->prev_lengths[RAR_GENERAL_TABLE_SIZE], 0) << "reset clears all previous lengths";
    EXPECT_FALSE(st->audio_mode);
}

TEST(CodeTables, RepeatRunAtTheEndOfTheTableStops) {
    BitWriter w;
    w.put(0, 2);
    put_length_code(w);
    w.put(18, 5), w.put(127, 7);  // 0..137
    w.put(18, 5), w.put(127, 7);  // 138..275
    w.put(18, 5), w.put(86, 7);   // 276..372 (97 zeros)
    w.put(4, 5);                  // 373: 4
    auto st = fresh_state();
    load_bits(*st, w.finish());
    rar_read_code_tables(*st);
    EXPECT_EQ(st->prev_lengths[373], 4);

    BitWriter v;  // the same, but a repeat of six where one position is left
    v.put(0, 2);
    put_length_code(v);
    v.put(18, 5), v.put(127, 7);
    v.put(18, 5), v.put(127, 7);
    v.put(18, 5), v.put(85, 7);  // 276..371
    v.put(4, 5);                 // 372
    v.put(16, 5), v.put(3, 2);   // 373 and beyond: one 4, the rest dropped
    auto st2 = fresh_state();
    std::memset(st2->prev_lengths, 0, sizeof st2->prev_lengths);
    load_bits(*st2, v.finish());
    rar_read_code_tables(*st2);
    EXPECT_EQ(st2->prev_lengths[373], 4);
    EXPECT_EQ(st2->prev_lengths[374], 0);
}

TEST(CodeTables, KeptLengthsAreDifferencesModulo16AndOutliveSmallerSets) {
    auto st = fresh_state();
    // Set 1, general: position 0 gets 15, position 300 gets 6.
    BitWriter a;
    a.put(0, 2);
    put_length_code(a);
    a.put(15, 5);
    a.put(18, 5), a.put(127, 7);  // 1..138
    a.put(18, 5), a.put(127, 7);  // 139..276
    a.put(18, 5), a.put(12, 7);   // 277..299
    a.put(6, 5);                  // 300
    a.put(18, 5), a.put(62, 7);   // 301..373
    load_bits(*st, a.finish());
    rar_read_code_tables(*st);
    ASSERT_EQ(st->prev_lengths[0], 15);
    ASSERT_EQ(st->prev_lengths[300], 6);

    // Set 2, multimedia with one channel, keeping lengths: 257 positions only.
    BitWriter b;
    b.put(1, 1), b.put(1, 1), b.put(0, 2);
    put_length_code(b);
    b.put(3, 5);                  // position 0: (3 + 15) mod 16 = 2
    for (int i = 1; i < 257; i++) b.put(0, 5);
    load_bits(*st, b.finish());
    rar_read_code_tables(*st);
    EXPECT_TRUE(st->audio_mode);
    EXPECT_EQ(st->channel_count, 1);
    EXPECT_EQ(st->prev_lengths[0], 2);
    EXPECT_EQ(st->prev_lengths[300], 6) << "beyond the smaller set the earlier value stays";

    // Set 3, general again, keeping lengths: position 300 builds on the 6.
    BitWriter c;
    c.put(0, 1), c.put(1, 1);
    put_length_code(c);
    for (int i = 0; i < int(RAR_GENERAL_TABLE_SIZE); i++) c.put(i == 300 ? 12 : 0, 5);
    load_bits(*st, c.finish());
    rar_read_code_tables(*st);
    EXPECT_EQ(st->prev_lengths[300], (6 + 12) & 15);
    EXPECT_EQ(st->prev_lengths[0], 2);
}

TEST(SolidStream, TrailingTablesCarryIntoTheNextEntry) {
    auto st = fresh_state();
    // Entry 1: "ab", then the tables of the next entry: multimedia, one channel.
    BitWriter one;
    put_general_tables(one);
    put_literal(one, 'a');
    put_literal(one, 'b');
    put_command(one, 269);
    put_audio_tables(one, 1);
    Bytes out;
    ASSERT_TRUE(unpack(*st, one.bytes, 2, out));
    EXPECT_EQ(out, text("ab"));
    EXPECT_TRUE(st->audio_mode) << "the trailing tables were read";

    // Entry 2 continues without tables of its own: delta 5 on a fresh channel.
    BitWriter two;
    two.put(5, AUDIO_BITS);
    ASSERT_TRUE(unpack(*st, two.bytes, 1, out, true));
    EXPECT_EQ(out, Bytes{0xFB});
    rar_free_window(*st);
}

TEST(SolidStream, MatchesReachIntoTheEntryBefore) {
    auto st = fresh_state();
    BitWriter one;
    put_general_tables(one);
    put_literal(one, 'a');
    put_literal(one, 'b');
    Bytes out;
    ASSERT_TRUE(unpack(*st, one.bytes, 2, out));
    BitWriter two;
    put_new_match(two, 3, 2);
    ASSERT_TRUE(unpack(*st, two.bytes, 3, out, true));
    EXPECT_EQ(out, text("aba"));

    // Without the flag the window starts from zeros again.
    BitWriter three;
    put_general_tables(three);
    put_new_match(three, 3, 2);
    ASSERT_TRUE(unpack(*st, three.bytes, 3, out, false));
    EXPECT_EQ(out, Bytes(3, 0));
    rar_free_window(*st);
}

TEST(SolidStream, AContinuationFirstInACallSeesAnEmptyWindowNotTheLastCalls) {
    // The window's memory outlives a call; its bytes must not. Call one leaves
    // "ab" in the window; call two opens with an entry that claims to continue
    // a solid stream and copies three bytes from two back. It has to see the
    // zeros a new window holds, every time and in either order of states.
    BitWriter one;
    put_general_tables(one);
    put_literal(one, 'a');
    put_literal(one, 'b');
    ArchiveBuilder first;
    ArchiveBuilder::File a = ArchiveBuilder::stored("a", text("ab"));
    a.data = one.finish();
    a.method = 0x33;
    first.marker().main_header(0x0008).file(a);

    BitWriter two;
    put_new_match(two, 3, 2);
    ArchiveBuilder second;
    ArchiveBuilder::File b = ArchiveBuilder::stored("b", Bytes(3, 0));
    b.data = two.finish();
    b.method = 0x33;
    b.flags = 0x8010;
    second.marker().main_header(0x0008).file(b);

    auto run = [](RarState& st, const ArchiveBuilder& archive, const char* name, Bytes& got) {
        unsigned char* data = nullptr;
        uint32_t size = 0;
        int ok = rar_extract_from_memory(st, &data, &size, name, archive.b.data(), archive.b.size(), nullptr);
        got.assign(data, data + size);
        std::free(data);
        return ok;
    };
    auto st = fresh_state();
    Bytes got;
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(run(*st, first, "a", got), 1);
        EXPECT_EQ(got, text("ab"));
        ASSERT_NE(st->window, nullptr) << "the window is kept for the next call";
        ASSERT_EQ(run(*st, second, "b", got), 1) << "round " << round;
        EXPECT_EQ(got, Bytes(3, 0));
    }
}

TEST(SolidStream, EmptyEntryStillReadsItsTablesAndTheTrailingTest) {
    auto st = fresh_state();
    BitWriter w;
    put_general_tables(w);
    put_command(w, 269);
    put_audio_tables(w, 2);
    Bytes out;
    ASSERT_TRUE(unpack(*st, w.bytes, 0, out));
    EXPECT_TRUE(st->audio_mode);
    EXPECT_EQ(st->channel_count, 2);
    rar_free_window(*st);
}

TEST(MultimediaStream, ThreeChannelsTakeBytesInTurn) {
    // Until the weights first adapt, a channel predicts its own last byte, so
    // each output is that channel's previous byte minus the delta.
    BitWriter w;
    put_general_tables(w);
    put_command(w, 269);
    put_audio_tables(w, 3);
    for (uint32_t s : {1, 2, 3, 1, 2, 3}) w.put(s, AUDIO_BITS);
    Decoded d = decode(w, 6);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, (Bytes{0xFF, 0xFE, 0xFD, 0xFE, 0xFC, 0xFA}));
}

TEST(MultimediaStream, FewerChannelsRestartAtChannelZero) {
    BitWriter w;
    put_general_tables(w);
    put_command(w, 269);
    put_audio_tables(w, 3);
    w.put(1, AUDIO_BITS);  // channel 0: 0xFF
    w.put(2, AUDIO_BITS);  // channel 1: 0xFE; next would be channel 2
    w.put(256, AUDIO_BITS);
    put_audio_tables(w, 2);
    w.put(1, AUDIO_BITS);  // channel 0 again: 0xFF - 1
    w.put(1, AUDIO_BITS);  // channel 1: 0xFE - 1
    Decoded d = decode(w, 4);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, (Bytes{0xFF, 0xFE, 0xFE, 0xFD}));
}

TEST(MultimediaStream, SwitchBackToGeneralMode) {
    BitWriter w;
    put_general_tables(w);
    put_literal(w, 'a');
    put_command(w, 269);
    put_audio_tables(w, 1);
    w.put(1, AUDIO_BITS);
    w.put(256, AUDIO_BITS);
    put_general_tables(w);
    put_new_match(w, 3, 2);
    Decoded d = decode(w, 5);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, (Bytes{'a', 0xFF, 'a', 0xFF, 'a'}));
}

}  // namespace
