// The RAR 1.5 decoder on raw packed streams: the documented comment vector,
// streams cut out of the shared fixtures, and hand-made streams for the end
// of input and for codes the tables cannot take.
#include "tests/archive/rar15_test_util.h"
#include "tools/sha256.h"

namespace {

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The packed comment of an old archive once its own cipher is taken off:
// literals of two tables and short matches.
const Bytes comment_vector = {0x25, 0xe5, 0x3d, 0x47, 0xa9, 0xf6, 0x72, 0x51, 0x3d, 0xa0, 0xc1,
                              0xf4, 0xa4, 0x7a, 0x1f, 0x65, 0x5c, 0x31, 0x59, 0x81, 0x12, 0x29,
                              0x75, 0x70, 0x5c, 0x82, 0x77, 0x23, 0xb9, 0xb9, 0xc0, 0xe0};
const std::string comment_text = "This is the archive comment.\r\n";

TEST(Rar15Stream, DocumentedCommentVector) {
    Bytes out(comment_text.size());
    ASSERT_TRUE(rar15_unpack_buffer(comment_vector.data(), comment_vector.size(), out.data(), out.size()));
    EXPECT_EQ(text_of(out), comment_text);

    // The literal table's running average ends where a step-by-step trace
    // of the vector has it.
    auto st = fresh_state15();
    EXPECT_EQ(text_of(decode15(*st, comment_vector, uint32_t(comment_text.size()), false)), comment_text);
    EXPECT_EQ(st->avr_plc, 0x36E9u);
}

TEST(Rar15Stream, StreamsCutShortFail) {
    // The last operation of the vector begins in byte 30: any cut before it
    // leaves operations with no data to begin in.
    for (size_t cut = 0; cut < 30; cut++) {
        Bytes out(comment_text.size());
        EXPECT_FALSE(rar15_unpack_buffer(comment_vector.data(), cut, out.data(), out.size())) << cut;
    }
}

TEST(Rar15Stream, FixtureStreamsThroughTheBufferEntry) {
    SKIP_WITHOUT_FIXTURES();
    // The archive comment sits in the main header, at marker + 20: a 13-byte
    // comment header (unpacked size at +7, its CRC's low half at +11), then
    // the packed text.
    Bytes arc = read_bytes(fixture_path("rarfile_rar15-comment.rar"));
    ASSERT_GT(arc.size(), 33u);
    ASSERT_EQ(arc[22], 0x75);
    uint32_t head = le_at(arc, 25, 2), size = le_at(arc, 27, 2);
    ASSERT_EQ(arc[29], 15);
    Bytes comment(size);
    ASSERT_TRUE(rar15_unpack_buffer(arc.data() + 33, head - 13, comment.data(), size));
    EXPECT_EQ(text_of(comment), "RARcomment -----");
    EXPECT_EQ(crc32_of(comment.data(), size) & 0xFFFF, le_at(arc, 31, 2));

    // Seven bytes whose last operation peeks two bytes past them.
    Stream15 s = fixture_stream15("rarfile_rar15-comment.rar", "FILE1.TXT");
    Bytes file(s.size);
    ASSERT_TRUE(rar15_unpack_buffer(s.packed.data(), s.packed.size(), file.data(), file.size()));
    EXPECT_EQ(text_of(file), "foooo\r\n");
}

TEST(Rar15Stream, ASmallerSizeGivesThePrefixAndNothingBeyond) {
    SKIP_WITHOUT_FIXTURES();
    Stream15 s = fixture_stream15("sharpcompress_Rar15.rar", "TECT.TXT");
    ASSERT_EQ(s.size, 15498u);
    auto st = fresh_state15();
    Bytes whole = decode15(*st, s.packed, s.size, false);
    ASSERT_EQ(crc32_of(whole.data(), whole.size()), s.crc);
    // 15481 ends inside the 12-byte match that begins at 15480: the copy is
    // cut at the entry's end.
    for (uint32_t size : {0u, 1u, 100u, 15481u, 15497u}) {
        uint32_t got = 0;
        Bytes part = decode15(*st, s.packed, size, false, &got);
        EXPECT_EQ(got, size);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin())) << size;
    }
}

TEST(Rar15Stream, AFreshStreamNeverReadsWhatTheWindowHeldBefore) {
    // All-zero input: every operation is a two-byte match at distance 1
    // (the first reaching before the stream's start). A window full of an
    // earlier stream's bytes must not show through.
    auto st = fresh_state15();
    std::memset(st->window, 0x5A, sizeof st->window);
    Bytes zeros(16, 0);
    uint32_t got = 0;
    Bytes out = decode15(*st, zeros, 20, false, &got);
    EXPECT_EQ(got, 20u);
    EXPECT_EQ(out, Bytes(20, 0));
}

TEST(Rar15Stream, DamagedStreamsFailAndEnd) {
    // Operations that emit nothing: a first flag byte of zeros (code 00000),
    // two "last match again" codes (1100, the last match being empty), then
    // single-bit repeats, four to each later flag byte of zeros. 15 + 57 * 9
    // bits end on a byte and an operation: the zero fill behind them would
    // make a match.
    BitWriter nothing;
    nothing.put(0, 5);
    nothing.put(0xC, 4);
    nothing.put(0xC, 4);
    nothing.put(3, 2);
    for (int i = 0; i < 57; i++) {
        nothing.put(0, 5);
        nothing.put(0xF, 4);
    }
    ASSERT_EQ(nothing.used, 8);
    struct Case {
        const char* what;
        Bytes packed;
    } cases[] = {
        {"no data at all", {}},
        // 1111111111: the flag code's 257th value, past the flag table.
        {"flag code past the table", {0xFF, 0xC0, 0x00, 0x00}},
        {"operations that emit nothing until the data ends", nothing.bytes},
    };
    for (const Case& c : cases) {
        Bytes out(1);
        EXPECT_FALSE(rar15_unpack_buffer(c.packed.data(), c.packed.size(), out.data(), out.size())) << c.what;
    }
}

}  // namespace
