/*
 * Holds the CRC-32 routines to known values, to feeding in pieces and to a bit-by-bit reference
 * over many lengths, offsets and start values. Each entry point that needs the CRC table is also
 * run first in a fresh child process of this same test binary, chosen through an environment
 * variable, against archives the parent wrote. The cipher tests check that decryption undoes
 * encryption and that the key absorbs every ciphertext block, so blocks must be decrypted in order
 * and once each. They also check that batched decryption matches single blocks and how passwords
 * around the 16-byte block are set up.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "archive/rar_compress.h"
#include "tests/archive/rar_test_util.h"
#include "tests/support/scoped_work_dir.h"

namespace {

TEST(Crc32, KnownValuesAndEmptyInput) {
    const char* text = "123456789";
    // crc32_of gives the finished check value, while crc32_feed returns the running register,
    // which the Child case inverts with ~ to get the same value.
    EXPECT_EQ(crc32_of(reinterpret_cast<const unsigned char*>(text), 9), 0xCBF43926u);
    EXPECT_EQ(crc32_feed(0x12345678u, nullptr, 0), 0x12345678u) << "no bytes leave the start value";
    // An empty input giving 0 fits a start of 0xFFFFFFFF inverted at the end.
    EXPECT_EQ(crc32_of(nullptr, 0), 0u) << "CRC-32 of an empty entry";
    // Spot values of the standard reflected table.
    EXPECT_EQ(g_crc32_table[1], 0x77073096u);
    EXPECT_EQ(g_crc32_table[128], 0xEDB88320u);
    EXPECT_EQ(g_crc32_table[255], 0x2D02EF8Du);
}

TEST(Crc32, FeedingInPiecesEqualsFeedingWhole) {
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + 3);
    uint32_t whole = crc32_feed(0xFFFFFFFFu, data.data(), data.size());
    // Splitting at 333 leaves both pieces unaligned to eight bytes, so the carried register must
    // join the fast paths' halves exactly.
    uint32_t part = crc32_feed(0xFFFFFFFFu, data.data(), 333);
    part = crc32_feed(part, data.data() + 333, data.size() - 333);
    EXPECT_EQ(whole, part);
}

// The bit-at-a-time definition, to hold the fast paths (eight bytes a step,
// and carry-less multiplication on long runs where the processor has it) to.
uint32_t crc32_bitwise(uint32_t c, const unsigned char* p, size_t n) {
    // Each byte is XORed into the low bits, then shifted out one bit at a time, XORing the
    // reflected polynomial whenever the dropped bit was 1.
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return c;
}

TEST(Crc32, EveryLengthAlignmentAndStartAgreesWithTheDefinition) {
    Bytes data(5000 + 16);
    uint32_t x = 7;
    // The data is the top byte of a 32-bit linear congruential step from a fixed seed of 7, so it
    // is reproducible, and it is 16 bytes longer than the 5000-byte run so that offset 7 stays in
    // bounds.
    for (unsigned char& b : data) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    for (uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
        for (size_t offset : {0, 1, 7}) {
            // Every length up to 300, then steps of 37 up to 1077, at offsets 0, 1 and 7, so each
            // tail length and misalignment meets each fast path's seams.
            for (size_t n = 0; n <= 1100; n += (n < 300 ? 1 : 37)) {
                ASSERT_EQ(crc32_feed(start, data.data() + offset, n), crc32_bitwise(start, data.data() + offset, n))
                    << "length " << n << ", offset " << offset;
            }
            ASSERT_EQ(crc32_feed(start, data.data() + offset, 5000), crc32_bitwise(start, data.data() + offset, 5000));
        }
    }
    // Long runs of all zeros and all ones, each from a different start value.
    Bytes zeros(4096, 0), ones(4096, 0xFF);
    EXPECT_EQ(crc32_feed(0xFFFFFFFFu, zeros.data(), zeros.size()), crc32_bitwise(0xFFFFFFFFu, zeros.data(), zeros.size()));
    EXPECT_EQ(crc32_feed(0, ones.data(), ones.size()), crc32_bitwise(0, ones.data(), ones.size()));
}

// Every entry point that needs the CRC-32 table, called first in a process of
// its own: the test program runs itself once per entry point with only the
// Child test selected, so nothing else can have touched the table first.
const char* const kFirstCallEnv = "KORV_CRC_FIRST_CALL";
// The expected plain text for both extraction children and the single entry every first-call
// archive holds.
const Bytes kFirstCallText = bytes_of("The first call in a process must see the whole table. 123456789");

std::vector<RarWriterEntry> first_call_entries() {
    RarWriterEntry e;
    e.name = "t.txt";
    e.data = kFirstCallText;
    return {e};
}

// The password is always set. Only the compressed variant gets an encoder, with default options;
// the other leaves the writer's default.
RarWriterOptions first_call_options(bool compressed) {
    RarWriterOptions o;
    o.password = "Rk4vN";
    if (compressed) o.encoder = rar_compress_encoder(RarCompressOptions{}, false);
    return o;
}

// The parent writes stored.rar and packed.rar into its work directory, and the children open them
// by relative name, so they rely on starting in that directory. The skip keeps a child from
// recursing into this test.
TEST(CrcFirstCall, EveryEntryPointIsRightWhenCalledFirst) {
    if (std::getenv(kFirstCallEnv)) GTEST_SKIP() << "this is a child run";
    ScopedWorkDir dir;
    for (bool compressed : {false, true}) {
        Bytes archive;
        std::string error;
        ASSERT_TRUE(rar_build_archive(first_call_entries(), first_call_options(compressed), archive, &error)) << error;
        write_bytes(dir.path() + (compressed ? "/packed.rar" : "/stored.rar"), archive);
    }
    char self[4096];
    // readlink does not add a terminating zero, so one byte is kept free and the zero is added by
    // hand.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // Seven children, each filtered to CrcFirstCall.Child. Only a normal exit with status 0
    // passes, and child.log is overwritten by each run and shown when it fails.
    for (const char* entry : {"crc32_of", "crc32_feed", "table", "set_key", "extract_stored", "extract_compressed",
                              "build_archive"}) {
        std::string command = std::string(kFirstCallEnv) + "=" + entry + " '" + self +
                              "' --gtest_filter=CrcFirstCall.Child > '" + dir.path() + "/child.log' 2>&1";
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << entry << " called first:\n" << std::string(reinterpret_cast<const char*>(read_bytes(dir.path() + "/child.log").data()),
                                                          read_bytes(dir.path() + "/child.log").size());
    }
}

// Without the environment variable this reports as skipped; with it, it does exactly one first
// call, chosen by the variable's value.
TEST(CrcFirstCall, Child) {
    const char* entry = std::getenv(kFirstCallEnv);
    if (!entry) GTEST_SKIP() << "run by EveryEntryPointIsRightWhenCalledFirst";
    const std::string e = entry;
    const unsigned char* digits = reinterpret_cast<const unsigned char*>("123456789");
    if (e == "crc32_of") {
        EXPECT_EQ(crc32_of(digits, 9), 0xCBF43926u);
    } else if (e == "crc32_feed") {
        EXPECT_EQ(~crc32_feed(0xFFFFFFFFu, digits, 9), 0xCBF43926u);
    } else if (e == "table") {
        EXPECT_EQ(g_crc32_table[1], 0x77073096u);
        EXPECT_EQ(g_crc32_table[255], 0x2D02EF8Du);
    } else if (e == "set_key") {
        // The key schedule permutes the table-driven S-box: an encrypt and
        // decrypt pair agrees only by chance if it was built from zeros, so
        // compare with a key built after the CRC has certainly been used.
        RarCipher first;
        rar_set_key(first, "Rk4vN");
        // Computing a CRC between the two key set-ups ensures the second one runs after the table
        // has certainly been used.
        EXPECT_EQ(crc32_of(digits, 9), 0xCBF43926u);
        RarCipher second;
        rar_set_key(second, "Rk4vN");
        EXPECT_EQ(0, std::memcmp(first.sbox, second.sbox, sizeof first.sbox));
        EXPECT_EQ(0, std::memcmp(first.key, second.key, sizeof first.key));
    } else if (e == "extract_stored" || e == "extract_compressed") {
        Extracted x = extract(e == "extract_stored" ? "stored.rar" : "packed.rar", "t.txt", "Rk4vN");
        // On failure the reader's last recorded failure is printed as text.
        ASSERT_EQ(x.result, 1) << rar_failure_text(rar_last_failure());
        EXPECT_EQ(x.data, kFirstCallText);
    } else if (e == "build_archive") {
        Bytes archive;
        std::string error;
        ASSERT_TRUE(rar_build_archive(first_call_entries(), first_call_options(false), archive, &error)) << error;
        // A build in a fresh process must match the parent's stored archive byte for byte, which
        // also requires the stored build to be deterministic.
        EXPECT_EQ(archive, read_bytes("stored.rar"));
    } else {
        FAIL() << "unknown entry point " << e;
    }
}

RarCipher keyed(const char* password) {
    RarCipher c;
    rar_set_key(c, password);
    return c;
}

// Fills whole 16-byte blocks with i * 31 + 17 taken modulo 256, so no two neighbouring bytes are
// equal.
Bytes sample_blocks(size_t blocks) {
    Bytes b(blocks * 16);
    for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(i * 31 + 17);
    return b;
}

TEST(Cipher, DecryptUndoesEncryptAndKeysStayInStep) {
    RarCipher enc = keyed("secret"), dec = keyed("secret");
    Bytes plain = sample_blocks(1), block = plain;
    rar_encrypt_block(enc, block.data());
    EXPECT_NE(block, plain);
    rar_decrypt_block(dec, block.data());
    EXPECT_EQ(block, plain);
    // The key updates from the ciphertext, which both sides see, so encryptor and decryptor stay
    // in step.
    EXPECT_EQ(0, std::memcmp(enc.key, dec.key, sizeof enc.key)) << "both keys absorbed the same ciphertext";
}

TEST(Cipher, KeyAbsorbsTheCiphertext) {
    RarCipher c = keyed("pw");
    RarCipher expected = c;
    Bytes block = sample_blocks(1);
    Bytes ciphertext = block;
    rar_decrypt_block(c, block.data());
    // The ciphertext is copied before the in-place decryption, and rar_update_key on that copy
    // must change the key exactly as decryption did.
    rar_update_key(expected, ciphertext.data());
    EXPECT_EQ(0, std::memcmp(c.key, expected.key, sizeof c.key));
}

TEST(Cipher, BlocksMustBeDecryptedInOrderEachOnce) {
    RarCipher enc = keyed("order");
    Bytes plain = sample_blocks(4), stream = plain;
    for (size_t i = 0; i < stream.size(); i += 16) rar_encrypt_block(enc, stream.data() + i);

    Bytes in_order = stream;
    RarCipher dec = keyed("order");
    for (size_t i = 0; i < in_order.size(); i += 16) rar_decrypt_block(dec, in_order.data() + i);
    EXPECT_EQ(in_order, plain);

    // Skipping block 1: blocks 2 and 3 come out wrong.
    Bytes skipped = stream;
    dec = keyed("order");
    // Block 0 still decrypts correctly. Block 2 is then decrypted with a key that never absorbed
    // block 1, and the error carries on into block 3.
    for (size_t i : {0, 2, 3}) rar_decrypt_block(dec, skipped.data() + 16 * i);
    EXPECT_EQ(0, std::memcmp(skipped.data(), plain.data(), 16));
    EXPECT_NE(0, std::memcmp(skipped.data() + 32, plain.data() + 32, 16));
    EXPECT_NE(0, std::memcmp(skipped.data() + 48, plain.data() + 48, 16));

    // Repeating block 0 (on a copy): block 1 comes out wrong.
    Bytes repeated = stream;
    dec = keyed("order");
    Bytes copy(stream.begin(), stream.begin() + 16);
    // Decrypting the copy advances the key once, so the real block 0 is absorbed a second time and
    // block 1 meets a key one step off.
    rar_decrypt_block(dec, copy.data());
    rar_decrypt_block(dec, repeated.data());
    rar_decrypt_block(dec, repeated.data() + 16);
    EXPECT_NE(0, std::memcmp(repeated.data() + 16, plain.data() + 16, 16));
}

TEST(Cipher, RunsOfBlocksDecryptLikeSingleBlocks) {
    for (size_t blocks = 0; blocks <= 9; blocks++) {
        RarCipher enc = keyed("run"), one = keyed("run"), many = keyed("run");
        Bytes plain = sample_blocks(blocks), stream = plain;
        for (size_t i = 0; i < stream.size(); i += 16) rar_encrypt_block(enc, stream.data() + i);
        Bytes by_one = stream, by_many = stream;
        for (size_t i = 0; i < by_one.size(); i += 16) rar_decrypt_block(one, by_one.data() + i);
        // rar_decrypt_blocks takes a count of blocks, from 0 to 9 here, and must leave the key
        // where one call per block leaves it.
        rar_decrypt_blocks(many, by_many.data(), blocks);
        EXPECT_EQ(by_many, plain) << blocks;
        EXPECT_EQ(by_one, plain) << blocks;
        EXPECT_EQ(0, std::memcmp(one.key, many.key, sizeof one.key)) << blocks;
    }
}

TEST(Cipher, PasswordLengthsAroundTheBlockSize) {
    // Each password must give a permutation, and every character must count:
    // the 17th character starts a second block of the key set-up, the last of
    // an odd-length password pairs with the zero behind it.
    struct Case {
        const char* a;
        const char* b;
    } cases[] = {
        {"abc", "abd"},                                  // odd length, last character alone in its pair
        {"0123456789abcdef", "0123456789abcdeF"},        // exactly one block
        {"0123456789abcdefg", "0123456789abcdefh"},      // a 17th character: second block
        {"x", ""},
    };
    for (const Case& c : cases) {
        RarCipher x = keyed(c.a), y = keyed(c.b);
        for (const RarCipher* k : {&x, &y}) {
            // 256 distinct values in the S-box mean the key set-up left it a permutation.
            std::set<int> seen(k->sbox, k->sbox + 256);
            EXPECT_EQ(seen.size(), 256u) << c.a;
        }
        // Two passwords count as the same only if both the key words and the whole S-box match.
        bool same = std::memcmp(x.key, y.key, sizeof x.key) == 0 && std::memcmp(x.sbox, y.sbox, 256) == 0;
        EXPECT_FALSE(same) << c.a << " vs " << c.b;
    }
}

TEST(Cipher, EmptyPasswordKeepsTheInitialTables) {
    RarCipher c = keyed("");
    // An empty password leaves the S-box as g_rar_initial_sbox and the four key words at their
    // starting values; the two spot bytes check the table itself.
    EXPECT_EQ(0, std::memcmp(c.sbox, g_rar_initial_sbox, 256));
    const uint32_t initial[4] = {0xD3A3B879u, 0x3F6D12F7u, 0x7515A235u, 0xA4E7F123u};
    EXPECT_EQ(0, std::memcmp(c.key, initial, sizeof initial));
    EXPECT_EQ(g_rar_initial_sbox[0], 0xD7);
    EXPECT_EQ(g_rar_initial_sbox[255], 0x54);
}

}  // namespace
