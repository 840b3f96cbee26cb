// Real archives from the shared fixtures: every entry the reader is meant to
// handle must come out with its recorded CRC-32 and SHA-256, and damaged
// copies must fail cleanly or still give the right bytes.
#include <cstdio>
#include <random>

#include "tests/archive/fixture_list.h"
#include "tests/archive/rar_test_util.h"
#include "tools/sha256.h"

namespace {

std::vector<FixtureEntry> fixtures() { return load_fixture_entries(fixture_path("expected.json")); }

std::string hex32(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

const char* password_of(const FixtureEntry& e) { return e.password.empty() ? nullptr : e.password.c_str(); }

// Entries with their bytes known and within what the reader handles: unpack
// version 13..20, not a directory. Of an entry split over volumes only the
// last part has its bytes recorded; it is read from the set's first volume.
bool decodable(const FixtureEntry& e) {
    return !e.sha256.empty() && e.unpack_ver >= 13 && e.unpack_ver <= 20 && !e.directory;
}

void check_entries(bool (*wanted)(const FixtureEntry&), size_t at_least) {
    size_t checked = 0;
    for (const FixtureEntry& e : fixtures()) {
        if (!decodable(e) || !wanted(e)) continue;
        Extracted x = extract(fixture_path(e.archive), e.name, password_of(e));
        ASSERT_EQ(x.result, 1) << e.archive << ": " << e.name << ": " << rar_failure_text(rar_last_failure());
        EXPECT_EQ(x.data.size(), e.unpacked) << e.archive << ": " << e.name;
        EXPECT_EQ(hex32(crc32_of(x.data.data(), x.data.size())), e.crc32) << e.archive << ": " << e.name;
        EXPECT_EQ(sha256_hex(x.data.data(), x.data.size()), e.sha256) << e.archive << ": " << e.name;
        checked++;
    }
    EXPECT_GE(checked, at_least) << "fewer fixture entries than expected were found";
}

TEST(Fixtures, StoredEntriesPlainAndEncrypted) {
    SKIP_WITHOUT_FIXTURES();
    check_entries([](const FixtureEntry& e) { return e.method == 0x30; }, 5);
}

TEST(Fixtures, CompressedEntriesOfEveryMethodSolidAndMultimedia) {
    SKIP_WITHOUT_FIXTURES();
    check_entries([](const FixtureEntry& e) { return e.method != 0x30 && e.unpack_ver == 20; }, 100);
}

TEST(Fixtures, CompressedEntriesOfTheOlderMethod) {
    // A program with run mode and a switch of the short codes, a JPEG, a
    // text, and a 7-byte entry whose last peek reaches past its data.
    SKIP_WITHOUT_FIXTURES();
    check_entries([](const FixtureEntry& e) { return e.method != 0x30 && e.unpack_ver == 15; }, 4);
}

TEST(Fixtures, AllEntriesOfTheLargeCollection) {
    // 87 entries; some other extractors read past the packed data of 20 of them.
    SKIP_WITHOUT_FIXTURES();
    size_t n = 0;
    for (const FixtureEntry& e : fixtures()) {
        if (e.archive != "zxtune_AY.RAR") continue;
        n++;
        Extracted x = extract(fixture_path(e.archive), e.name);
        ASSERT_EQ(x.result, 1) << e.name;
        if (!e.sha256.empty()) {
            EXPECT_EQ(sha256_hex(x.data.data(), x.data.size()), e.sha256) << e.name;
        }
    }
    EXPECT_EQ(n, 87u);
}

TEST(Fixtures, WrongOrMissingPasswordFailsTheChecksum) {
    SKIP_WITHOUT_FIXTURES();
    for (const char* archive : {"junrar_rar20-password-stored.rar", "junrar_rar20-password-compressed.rar"}) {
        for (const char* pw : {(const char*)nullptr, "Password", "passwor"}) {
            EXPECT_EQ(extract(fixture_path(archive), "SECRET.TXT", pw).result, 0) << archive;
        }
    }
}

// One target per archive for the damage tests: its last decodable entry (in a
// solid archive that decodes everything before it as well).
struct Target {
    std::string archive;
    FixtureEntry entry;
    Bytes bytes;
};

std::vector<Target> damage_targets() {
    std::vector<Target> out;
    for (const FixtureEntry& e : fixtures()) {
        if (!decodable(e)) continue;
        if (out.empty() || out.back().archive != e.archive) {
            out.push_back({e.archive, e, read_bytes(fixture_path(e.archive))});
        } else {
            out.back().entry = e;
        }
    }
    return out;
}

// Either a clean failure or exactly the right bytes.
void expect_clean(RarState& st, const Target& t, const Bytes& archive, const std::string& what) {
    unsigned char* data = nullptr;
    uint32_t size = 0;
    int ok = rar_extract_from_memory(st, &data, &size, t.entry.name.c_str(), archive.data(), archive.size(),
                                     password_of(t.entry));
    if (ok) {
        EXPECT_EQ(sha256_hex(data, size), t.entry.sha256) << what;
        std::free(data);
    } else {
        EXPECT_TRUE(data == nullptr && size == 0) << what;
    }
}

TEST(Fixtures, TruncationAtEveryByte) {
    SKIP_WITHOUT_FIXTURES();
    auto st = fresh_state();
    for (const Target& t : damage_targets()) {
        size_t n = t.bytes.size();
        // Every byte of the small archives; a stride that still lands in every
        // block of the larger ones.
        size_t stride = n <= 12000 ? 1 : n / 3000 + 1;
        for (size_t cut = 0; cut < n; cut += stride) {
            Bytes part(t.bytes.begin(), t.bytes.begin() + cut);
            expect_clean(*st, t, part, t.archive + " cut at " + std::to_string(cut));
        }
    }
}

TEST(Fixtures, RandomBitFlips) {
    SKIP_WITHOUT_FIXTURES();
    auto st = fresh_state();
    std::mt19937 rng(20261212);
    std::vector<Target> targets;
    for (Target& t : damage_targets())
        if (t.bytes.size() <= 80000) targets.push_back(std::move(t));
    ASSERT_FALSE(targets.empty());
    size_t wrong_but_accepted = 0;
    for (int i = 0; i < 10000; i++) {
        const Target& t = targets[size_t(i) % targets.size()];
        Bytes b = t.bytes;
        size_t bit = rng() % (b.size() * 8);
        b[bit / 8] ^= uint8_t(1u << (bit % 8));
        unsigned char* data = nullptr;
        uint32_t size = 0;
        int ok = rar_extract_from_memory(*st, &data, &size, t.entry.name.c_str(), b.data(), b.size(),
                                         password_of(t.entry));
        if (ok) {
            // A flip in a part the reader does not check (a header CRC, the time,
            // another entry's data) leaves the entry intact.
            if (sha256_hex(data, size) != t.entry.sha256) wrong_but_accepted++;
            std::free(data);
        } else {
            EXPECT_TRUE(data == nullptr && size == 0);
        }
    }
    EXPECT_EQ(wrong_but_accepted, 0u) << "the CRC-32 check let damaged bytes through";
}

}  // namespace
