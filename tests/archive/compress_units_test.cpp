// The compressor's pieces against the reader's: codes the reader's decode
// tables turn back into the same symbols, the predictor run forwards and
// backwards, slot tables, and what is taken for sampled sound.
#include <gtest/gtest.h>

#include <cmath>

#include "archive/rar_compress_internal.h"
#include "tests/archive/compress_corpus.h"
#include "tests/archive/rar_test_util.h"

namespace rci = rar_compress_internal;
namespace cc = compress_corpus;

namespace {

// Sums 2^-length over the symbols that have a code. A result of exactly 1.0 means a complete
// prefix code: for example, lengths 1, 2 and 2 give 0.5 + 0.25 + 0.25. Zero lengths are skipped,
// so an all-uncoded table sums to 0.
double kraft_sum(const uint8_t* lengths, int n) {
    double sum = 0;
    for (int s = 0; s < n; ++s)
        if (lengths[s]) sum += std::ldexp(1.0, -lengths[s]);
    return sum;
}

}  // namespace

TEST(CompressHuffman, LengthsFormCompleteCodesWithinFifteenBits) {
    struct Case {
        const char* what;
        std::vector<uint32_t> freq;
    };
    // Forty Fibonacci terms run up to 102334155 and still fit in 32 bits. Their unlimited Huffman
    // depth far exceeds RAR_MAX_CODE_LENGTH, so the length limiting must act.
    std::vector<uint32_t> fibonacci(40);
    fibonacci[0] = fibonacci[1] = 1;
    for (size_t i = 2; i < fibonacci.size(); ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    std::vector<uint32_t> skewed(298, 0);
    // Only every third symbol of 0 to 297 gets a frequency, 1 + s² mod 5000, which leaves 100
    // coded symbols with gaps of two between them.
    for (int s = 0; s < 298; s += 3) skewed[s] = 1 + (s * s) % 5000;
    std::vector<uint32_t> only_first(19, 0), only_last(257, 0);
    only_first[0] = 7;
    only_last[256] = 1;
    const Case cases[] = {
        {"Fibonacci frequencies (a 40-deep tree unlimited)", fibonacci},
        {"skewed, with gaps", skewed},
        {"one symbol, the first", only_first},
        {"one symbol, the last", only_last},
        {"two symbols", {0, 5, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = int(c.freq.size());
        std::vector<uint8_t> len(n);
        rci::huffman_lengths(c.freq.data(), n, RAR_MAX_CODE_LENGTH, len.data());
        int coded = 0;
        for (int s = 0; s < n; ++s) {
            EXPECT_LE(len[s], RAR_MAX_CODE_LENGTH);
            if (c.freq[s]) {
                EXPECT_GT(len[s], 0) << "symbol " << s << " has no code";
            }
            coded += len[s] != 0;
        }
        EXPECT_GE(coded, 2) << "a lone symbol needs a partner to be decodable";
        EXPECT_DOUBLE_EQ(kraft_sum(len.data(), n), 1.0);
    }
    // len is prefilled with 9 so that a Kraft sum of 0 proves huffman_lengths wrote a zero over
    // every entry when no symbol occurs.
    std::vector<uint32_t> none(30, 0);
    std::vector<uint8_t> len(30, 9);
    rci::huffman_lengths(none.data(), 30, 15, len.data());
    EXPECT_EQ(kraft_sum(len.data(), 30), 0.0);
}

TEST(CompressHuffman, ReaderDecodesEveryCodeToItsSymbol) {
    const uint32_t sizes[] = {19, 28, 48, 257, 298};
    for (uint32_t n : sizes) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            cc::Rng r(seed * 100 + n);
            std::vector<uint32_t> freq(n);
            // About a third of the symbols get 0. The others draw a value below 2^k for a random k
            // from 0 to 15, which can also be 0, so tables of every density occur.
            for (auto& f : freq) f = r.next() % 3 ? r.next() % (1u << (r.next() % 16)) : 0;
            std::vector<uint8_t> len(n);
            std::vector<uint16_t> codes(n);
            rci::huffman_lengths(freq.data(), int(n), RAR_MAX_CODE_LENGTH, len.data());
            rci::canonical_codes(len.data(), int(n), codes.data());
            auto st = fresh_state();
            DecodeTable table;
            rar_build_decode_table(len.data(), table, n);
            for (uint32_t s = 0; s < n; ++s) {
                if (!len[s]) continue;
                // The code, then ones: the decoder looks 16 bits ahead.
                rci::BitWriter w;
                // canonical_codes is the compressor's own code assignment, and the reader builds
                // its table from the lengths alone. A match therefore shows that both derive the
                // same canonical codes.
                w.put(codes[s], len[s]);
                w.put(0xFFFFFFFF, 32);
                const std::vector<uint8_t> bits = w.finish();
                std::memcpy(st->inbuf, bits.data(), bits.size());
                st->inbuf_pos = 0;
                st->inbuf_bit = 0;
                ASSERT_EQ(rar_decode_symbol(*st, table), s) << "table of " << n << ", seed " << seed;
                // The reader must have consumed exactly the code's length, no more, no less,
                // counting whole bytes and leftover bits.
                EXPECT_EQ(st->inbuf_pos * 8 + st->inbuf_bit, len[s]);
            }
        }
    }
}

TEST(CompressSlots, EveryValueFallsInItsSlot) {
    // The slot subtractions are unsigned, so a base above v wraps to a huge number and fails the <
    // check as well. That catches a slot chosen too high, not only one too low.
    for (uint32_t v = 0; v < 256; ++v) {
        const int k = rci::length_slot(v);
        ASSERT_GE(k, 0);
        EXPECT_LE(g_rar_length_base[k], v);
        EXPECT_LT(v - g_rar_length_base[k], 1u << g_rar_length_bits[k]);
        const int s = rci::short_slot(v);
        EXPECT_LT(v - g_rar_short_base[s], 1u << g_rar_short_bits[s]) << v;
    }
    // The step 1 + v/64 tests every distance below 64 and then grows, for example from 6400 to
    // 6501, so the whole 1 MiB range is sampled.
    for (uint32_t v = 0; v < (1u << 20); v += 1 + v / 64) {
        const int d = rci::dist_slot(v);
        ASSERT_LT(v - g_rar_dist_base[d], 1u << g_rar_dist_bits[d]) << v;
    }
}

// Every byte is encoded with the compressor's predictor and decoded at once by the reader's, with
// the reader told the same channel. Channel counts 1 to 4 are used whatever layout the data has.
// Afterwards the weights of all four channels and cross_delta must agree, and the weights must lie
// in -17 to 16.
TEST(CompressPredictor, ReaderTurnsTheSymbolsBackIntoTheBytes) {
    struct Case {
        const char* what;
        cc::Bytes data;
    };
    // Alternating extremes push the weights to their limits.
    cc::Bytes extremes(20000);
    // (i / 3) % 2 gives three 0x00 bytes, then three 0xFF, repeating.
    for (size_t i = 0; i < extremes.size(); ++i) extremes[i] = (i / 3) % 2 ? 0xFF : 0x00;
    const Case cases[] = {
        {"16-bit stereo", cc::samples(8000, 2, 16, 1)},
        {"8-bit mono", cc::samples(30000, 1, 8, 2)},
        {"noise", cc::noise(30000, 3)},
        {"extremes", extremes},
    };
    for (const Case& c : cases) {
        for (int channels = 1; channels <= 4; ++channels) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(channels) + " channels");
            rci::AudioPredictor enc;
            enc.reset();
            auto st = fresh_state();
            int ch = 0;
            for (size_t i = 0; i < c.data.size(); ++i) {
                const uint8_t s = enc.encode(ch, c.data[i]);
                st->cur_channel = ch;
                ASSERT_EQ(rar_decode_audio_byte(*st, s), c.data[i]) << "byte " << i;
                if (++ch == channels) ch = 0;
            }
            for (int k = 0; k < 4; ++k) {
                const AudioChannel& mine = enc.channel[k];
                const AudioChannel& theirs = st->channels[k];
                const int32_t w[5] = {theirs.w1, theirs.w2, theirs.w3, theirs.w4, theirs.w5};
                const int32_t m[5] = {mine.w1, mine.w2, mine.w3, mine.w4, mine.w5};
                for (int j = 0; j < 5; ++j) {
                    EXPECT_EQ(m[j], w[j]) << "channel " << k << " weight " << j;
                    EXPECT_GE(m[j], -17);
                    EXPECT_LE(m[j], 16);
                }
            }
            EXPECT_EQ(enc.cross_delta, st->cross_delta);
        }
    }
}

TEST(CompressPredictor, FirstByteAfterResetIsMinusTheSymbol) {
    rci::AudioPredictor p;
    p.reset();
    // From reset, 0xFB read as a signed byte is -5. The expected symbol is 5, with -5 left as both
    // the channel's last delta and cross_delta.
    EXPECT_EQ(p.encode(0, 0xFB), 5);
    EXPECT_EQ(p.channel[0].prev_delta, -5);
    EXPECT_EQ(p.cross_delta, -5);
}

// wav_channels must return byte channels, that is channels times bits / 8 for PCM in 1 to 4, and 0
// for anything else. It must also set offset to where the samples start.
TEST(CompressSoundDetection, WavHeaders) {
    struct Case {
        const char* what;
        cc::Bytes file;
        int channels;
    };
    cc::Bytes float_wav = cc::wav(10, 2, 16, 1);
    // Byte 20 of the header wav() writes is the format field: 4 bytes RIFF, 4 bytes size, 8 bytes
    // WAVEfmt and space, 4 bytes fmt size.
    float_wav[20] = 3;  // IEEE float
    cc::Bytes with_extra_chunk = cc::wav(10, 2, 16, 1);
    const char list[] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    // Offset 36 is just past the 16-byte fmt body (20 + 16), so the 12-byte LIST chunk sits before
    // the data chunk and must be skipped.
    with_extra_chunk.insert(with_extra_chunk.begin() + 36, list, list + sizeof list);
    cc::Bytes truncated = cc::wav(10, 2, 16, 1);
    // 30 bytes ends inside the fmt body, so the header is incomplete.
    truncated.resize(30);
    const Case cases[] = {
        {"8-bit mono", cc::wav(10, 1, 8, 1), 1},
        {"16-bit mono", cc::wav(10, 1, 16, 1), 2},
        {"8-bit stereo", cc::wav(10, 2, 8, 1), 2},
        {"8-bit, three channels", cc::wav(10, 3, 8, 1), 3},
        {"16-bit stereo", cc::wav(10, 2, 16, 1), 4},
        {"16-bit, three channels (six byte channels)", cc::wav(10, 3, 16, 1), 0},
        {"float samples", float_wav, 0},
        {"another chunk before the samples", with_extra_chunk, 4},
        {"cut in its header", truncated, 0},
        {"text", cc::text(100, 1), 0},
    };
    for (const Case& c : cases) {
        size_t offset = 0;
        EXPECT_EQ(rci::wav_channels(c.file.data(), c.file.size(), &offset), c.channels) << c.what;
        if (c.channels) {
            // The samples are the last 10 frames: for 16-bit stereo that is 84 - 40 = 44, and with
            // the LIST chunk 96 - 40 = 56.
            EXPECT_EQ(offset, c.file.size() - 10 * size_t(c.channels)) << c.what;
        }
    }
}
