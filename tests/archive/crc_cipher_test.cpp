#include <cstring>
#include <set>

#include "tests/archive/rar_test_util.h"

namespace {

TEST(Crc32, KnownValuesAndEmptyInput) {
    crc32_build_table();
    const char* text = "123456789";
    EXPECT_EQ(crc32_of(reinterpret_cast<const unsigned char*>(text), 9), 0xCBF43926u);
    EXPECT_EQ(crc32_feed(0x12345678u, nullptr, 0), 0x12345678u) << "no bytes leave the start value";
    EXPECT_EQ(crc32_of(nullptr, 0), 0u) << "CRC-32 of an empty entry";
    // Spot values of the standard reflected table.
    EXPECT_EQ(g_crc32_table[1], 0x77073096u);
    EXPECT_EQ(g_crc32_table[128], 0xEDB88320u);
    EXPECT_EQ(g_crc32_table[255], 0x2D02EF8Du);
}

TEST(Crc32, FeedingInPiecesEqualsFeedingWhole) {
    crc32_build_table();
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + 3);
    uint32_t whole = crc32_feed(0xFFFFFFFFu, data.data(), data.size());
    uint32_t part = crc32_feed(0xFFFFFFFFu, data.data(), 333);
    part = crc32_feed(part, data.data() + 333, data.size() - 333);
    EXPECT_EQ(whole, part);
}

RarCipher keyed(const char* password) {
    crc32_build_table();
    RarCipher c;
    rar_set_key(c, password);
    return c;
}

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
    EXPECT_EQ(0, std::memcmp(enc.key, dec.key, sizeof enc.key)) << "both keys absorbed the same ciphertext";
}

TEST(Cipher, KeyAbsorbsTheCiphertext) {
    RarCipher c = keyed("pw");
    RarCipher expected = c;
    Bytes block = sample_blocks(1);
    Bytes ciphertext = block;
    rar_decrypt_block(c, block.data());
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
    for (size_t i : {0, 2, 3}) rar_decrypt_block(dec, skipped.data() + 16 * i);
    EXPECT_EQ(0, std::memcmp(skipped.data(), plain.data(), 16));
    EXPECT_NE(0, std::memcmp(skipped.data() + 32, plain.data() + 32, 16));
    EXPECT_NE(0, std::memcmp(skipped.data() + 48, plain.data() + 48, 16));

    // Repeating block 0 (on a copy): block 1 comes out wrong.
    Bytes repeated = stream;
    dec = keyed("order");
    Bytes copy(stream.begin(), stream.begin() + 16);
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
            std::set<int> seen(k->sbox, k->sbox + 256);
            EXPECT_EQ(seen.size(), 256u) << c.a;
        }
        bool same = std::memcmp(x.key, y.key, sizeof x.key) == 0 && std::memcmp(x.sbox, y.sbox, 256) == 0;
        EXPECT_FALSE(same) << c.a << " vs " << c.b;
    }
}

TEST(Cipher, EmptyPasswordKeepsTheInitialTables) {
    RarCipher c = keyed("");
    EXPECT_EQ(0, std::memcmp(c.sbox, g_rar_initial_sbox, 256));
    const uint32_t initial[4] = {0xD3A3B879u, 0x3F6D12F7u, 0x7515A235u, 0xA4E7F123u};
    EXPECT_EQ(0, std::memcmp(c.key, initial, sizeof initial));
    EXPECT_EQ(g_rar_initial_sbox[0], 0xD7);
    EXPECT_EQ(g_rar_initial_sbox[255], 0x54);
}

}  // namespace
