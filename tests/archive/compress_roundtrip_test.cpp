// Archives made by the compressor, read back by the demo's own reader: every
// entry comes out as it went in, whatever the level, mode, solidity and
// password.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/rar_compress.h"
#include "archive/rar_compress_internal.h"
#include "tests/archive/compress_corpus.h"
#include "tests/archive/rar_test_util.h"
#include "tests/support/scoped_work_dir.h"

namespace cc = compress_corpus;

namespace {

// One entry of a test archive, kept apart from RarWriterEntry so that cases can be written as
// brace lists.
struct Entry {
    std::string name;
    Bytes data;
};

// A round-trip case with the same fields and defaults as the oracle test's: level 3, no audio
// channels, not solid, no password.
struct Case {
    Case(std::string what_, std::vector<Entry> entries_, int level_ = 3, int audio_channels_ = 0, bool solid_ = false,
         std::string password_ = std::string())
        : what(std::move(what_)), entries(std::move(entries_)), level(level_), audio_channels(audio_channels_),
          solid(solid_), password(std::move(password_)) {}
    std::string what;
    std::vector<Entry> entries;
    int level;
    int audio_channels;
    bool solid;
    std::string password;
};

// Borrows the first of a few common system binaries that read_bytes returns non-empty. Machine
// code mixes tables, strings and instructions unlike the generated data.
Bytes executable_bytes() {
    for (const char* path : {"/bin/ls", "/usr/bin/ls", "/bin/sh"}) {
        Bytes b = read_bytes(path);
        if (!b.empty()) return b;
    }
    return cc::noise(70000, 9);  // no binary to borrow: still a case
}

// Copies the entries into writer entries, sets up the encoder from level and audio setting, and
// builds the archive in memory. A failed build is recorded, and whatever ended up in archive is
// still returned so that the extraction step reports the case.
Bytes build(const Case& c) {
    std::vector<RarWriterEntry> entries;
    for (const Entry& e : c.entries) {
        RarWriterEntry w;
        w.name = e.name;
        w.data = e.data;
        entries.push_back(std::move(w));
    }
    RarWriterOptions options;
    RarCompressOptions packing;
    packing.level = c.level;
    packing.audio_channels = c.audio_channels;
    options.encoder = rar_compress_encoder(packing, c.solid);
    options.solid = c.solid;
    options.password = c.password;
    Bytes archive;
    std::string error;
    EXPECT_TRUE(rar_build_archive(entries, options, archive, &error)) << error;
    return archive;
}

// Writes the archive into a fresh work directory, then extracts every entry by name, passing
// nullptr when there is no password. The size is checked before the bytes so that a length
// mismatch reports the sizes and stops before the bulk compare.
void expect_round_trip(const Case& c) {
    SCOPED_TRACE(c.what + " at -m" + std::to_string(c.level) + (c.solid ? " solid" : "") +
                 (c.password.empty() ? "" : " with password"));
    ScopedWorkDir dir;
    write_bytes("a.rar", build(c));
    for (const Entry& e : c.entries) {
        const Extracted x = extract("a.rar", e.name, c.password.empty() ? nullptr : c.password.c_str());
        ASSERT_EQ(x.result, 1) << e.name;
        ASSERT_EQ(x.data.size(), e.data.size()) << e.name;
        EXPECT_TRUE(x.data == e.data) << e.name << ": bytes differ";
    }
}

}  // namespace

// Seven inputs, from empty and one or two bytes up to a quarter megabyte of text, each packed
// alone at every level: 35 archives.
TEST(CompressRoundTrip, SingleEntriesAtEveryLevel) {
    const std::vector<Entry> inputs = {
        {"empty", {}},
        {"one_byte", {'x'}},
        {"two_bytes", {0, 0}},
        {"runs", cc::runs(200000, 1)},
        {"noise", cc::noise(60000, 2)},
        {"text", cc::text(250000, 3)},
        {"executable", executable_bytes()},
    };
    for (int level = 1; level <= 5; ++level)
        for (const Entry& e : inputs) expect_round_trip({e.name, {e}, level});
}

// beyond_window is 150000 + 880000 + 150000 + 300000 + 150000 = 1630000 bytes. The assertion
// checks that this is past 1 MiB (1048576), so a shrunken corpus cannot silently stop testing the
// wrap.
TEST(CompressRoundTrip, BeyondTheWindow) {
    const Entry big{"big.bin", cc::beyond_window(4)};
    ASSERT_GT(big.data.size(), size_t(1) << 20);
    // Levels 1 and 4 unencrypted, then level 2 solid with a password, so the far matches also pass
    // through the cipher.
    for (int level : {1, 4}) expect_round_trip({"beyond the window", {big}, level});
    expect_round_trip({"beyond the window", {big}, 2, 0, true, "Rk4vN"});
}

TEST(CompressRoundTrip, EntriesLongerThanTheCompressorsChunks) {
    // The compressor takes input 4 MiB at a time and slides its history by
    // whole mebibytes; entries across those seams, solid ones reaching back
    // over them, in both modes.
    Bytes big = cc::runs(5u << 20, 50);
    const Bytes text = cc::text(1u << 20, 51);
    // Inserting 1 MiB of text at 3 MiB makes big 6 MiB long, with the text filling bytes 3 to 4
    // MiB and ending exactly on the first 4 MiB chunk seam.
    big.insert(big.begin() + (3u << 20), text.begin(), text.end());
    // 1200000 stereo 16-bit frames are 4800000 sample bytes, more than one 4 MiB (4194304 byte)
    // chunk, so the sound itself crosses a seam.
    Bytes sound = cc::wav(1200000, 2, 16, 52);
    // text_again is the inserted text less 7 bytes at each end, so the solid stream can match it
    // back into the middle of big, across the seams.
    const std::vector<Entry> set = {{"big", big}, {"text_again", Bytes(text.begin() + 7, text.end() - 7)}, {"sound.wav", sound}};
    expect_round_trip({"past the chunks", set, 1, kRarAudioAuto, true});
}

TEST(CompressRoundTrip, SolidStreamsCarryStateAcrossEntries) {
    const Bytes text = cc::text(120000, 5);
    Bytes text_again(text.begin() + 1000, text.begin() + 60000);  // matches reach into the entry before
    const std::vector<Entry> set = {
        {"empty_first", {}},
        {"a.txt", text},
        {"b.bin", cc::runs(50000, 6)},
        {"c.txt", text_again},
        {"one", {'q'}},
        {"empty_between", {}},
        {"d.bin", cc::noise(20000, 7)},
        {"sound.wav", cc::wav(20000, 2, 16, 8)},
        {"e.txt", text_again},
    };
    // Each level runs twice, plainly and with channel guessing, so the WAV entry switches the
    // solid stream into sound mode and back.
    for (int level : {1, 3, 5}) {
        expect_round_trip({"solid set", set, level, 0, true});
        expect_round_trip({"solid set with sound", set, level, kRarAudioAuto, true});
    }
    expect_round_trip({"solid set", set, 3, kRarAudioAuto, true, "secret"});
    // A fixed count of 3 applies to every entry of the set, text and noise included, at level 2,
    // encrypted.
    expect_round_trip({"solid set, fixed channels", set, 2, 3, true, "x"});
}

TEST(CompressRoundTrip, SampledSoundInEveryChannelCount) {
    struct Sound {
        int channels, bits, byte_channels;
    };
    // byte_channels is channels times bits / 8: 1, 2, 2, 3 and 4. The raw and WAV data use
    // different seeds.
    for (const Sound s : {Sound{1, 8, 1}, Sound{1, 16, 2}, Sound{2, 8, 2}, Sound{3, 8, 3}, Sound{2, 16, 4}}) {
        const Bytes raw = cc::samples(30000, s.channels, s.bits, 10 + s.byte_channels);
        const Bytes file = cc::wav(30000, s.channels, s.bits, 20 + s.byte_channels);
        // The wrong count 1 + byte_channels % 4 maps 1 to 2, 2 to 3, 3 to 4 and 4 to 1. It never
        // equals the true count, yet it always stays in 1 to 4.
        for (const std::string& password : {std::string(), std::string("pw")}) {
            expect_round_trip({"raw samples", {{"raw", raw}}, 3, s.byte_channels, false, password});
            expect_round_trip({"wav, channels guessed", {{"s.wav", file}}, 3, kRarAudioAuto, false, password});
            // Channel counts that do not fit the data still round trip.
            expect_round_trip({"wrong channel count", {{"raw", raw}}, 1, 1 + s.byte_channels % 4, false, password});
        }
    }
    // Entries that switch between modes share one solid stream.
    expect_round_trip({"modes in turn",
                       {{"1.wav", cc::wav(5000, 2, 16, 1)}, {"t", cc::text(5000, 2)}, {"2.wav", cc::wav(5000, 1, 8, 3)},
                        {"3.wav", cc::wav(5000, 3, 8, 4)}},
                       3, kRarAudioAuto, true});
}

TEST(CompressRoundTrip, EntriesEndingOnEveryBitOfTheirLastByte) {
    // Where an entry ends decides whether its last codes need a block of
    // their own; many lengths reach every case.
    const Bytes text = cc::text(6000, 11);
    std::vector<Entry> set;
    // n = 1, 98, 195 and so on up to 5918: 62 prefixes, packed once plainly and once solid.
    for (size_t n = 1; n < text.size(); n += 97) set.push_back({"t" + std::to_string(n), Bytes(text.begin(), text.begin() + n)});
    expect_round_trip({"prefixes", set, 3});
    expect_round_trip({"prefixes", set, 3, 0, true});
}

TEST(CompressRoundTrip, MultimediaCodesSoundSmallerThanLz) {
    const Bytes file = cc::wav(100000, 2, 16, 30);
    RarCompressOptions lz, audio;
    lz.level = audio.level = 3;
    audio.audio_channels = kRarAudioAuto;
    const size_t lz_size = RarCompressor(lz).compress(file.data(), file.size(), false).size();
    const size_t audio_size = RarCompressor(audio).compress(file.data(), file.size(), false).size();
    // The guessed multimedia mode must beat plain LZ by at least a tenth on 100000 frames of
    // 16-bit stereo at the same level.
    EXPECT_LT(audio_size, lz_size * 9 / 10) << "multimedia " << audio_size << " against LZ " << lz_size;
    // Text is not taken for sound.
    const Bytes text = cc::text(100000, 31);
    // Equal sizes for text show that channel guessing declines text and leaves the LZ coding
    // unchanged.
    EXPECT_EQ(RarCompressor(audio).compress(text.data(), text.size(), false).size(),
              RarCompressor(lz).compress(text.data(), text.size(), false).size());
}

TEST(CompressRoundTrip, HigherLevelsAreNotLarger) {
    const Bytes text = cc::text(200000, 40);
    // previous starts at SIZE_MAX so level 1 always passes; each later level must be no larger
    // than the one before on the same text.
    size_t previous = SIZE_MAX;
    for (int level = 1; level <= 5; ++level) {
        RarCompressOptions o;
        o.level = level;
        const size_t size = RarCompressor(o).compress(text.data(), text.size(), false).size();
        EXPECT_LE(size, previous) << "-m" << level;
        previous = size;
    }
}

// One encoder and one RarPacked are reused for three entries, so each call must overwrite method
// and bytes. 5000 bytes of noise come back as method 0x30 with the bytes unchanged, 5000 bytes of
// text as 0x33 with unpack_ver 20 and no continuation, and an empty entry as 0x30 with no bytes.
TEST(CompressEncoder, StoresEmptyAndIncompressibleEntries) {
    RarEncoder encode = rar_compress_encoder(RarCompressOptions(), false);
    RarWriterEntry e;
    RarPacked p;
    std::string error;
    e.data = cc::noise(5000, 1);
    ASSERT_TRUE(encode(e, p, &error));
    EXPECT_EQ(p.method, 0x30);
    EXPECT_TRUE(p.bytes == e.data);
    e.data = cc::text(5000, 1);
    ASSERT_TRUE(encode(e, p, &error));
    EXPECT_EQ(p.method, 0x33);
    EXPECT_EQ(p.unpack_ver, 20);
    EXPECT_FALSE(p.solid_continuation);
    e.data.clear();
    ASSERT_TRUE(encode(e, p, &error));
    EXPECT_EQ(p.method, 0x30);
    EXPECT_TRUE(p.bytes.empty());
}

TEST(CompressEncoder, SolidChainRestartsAfterAnEmptyEntry) {
    RarCompressOptions o;
    o.level = 5;
    RarEncoder encode = rar_compress_encoder(o, true);
    RarWriterEntry e;
    RarPacked p;
    std::string error;
    // With sizes 100, 100, 0, 100, 100, the empty third entry is stored (0x30) and breaks the
    // chain. The fourth entry starts afresh (false) and only the fifth continues it.
    const bool expected[] = {false, true, false, false, true};
    const size_t sizes[] = {100, 100, 0, 100, 100};
    for (int i = 0; i < 5; ++i) {
        e.data = cc::text(sizes[i], i);
        ASSERT_TRUE(encode(e, p, &error));
        EXPECT_EQ(p.solid_continuation, expected[i]) << "entry " << i;
        EXPECT_EQ(p.method, sizes[i] ? 0x35 : 0x30) << "entry " << i;
    }
}
