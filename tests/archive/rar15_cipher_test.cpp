// The RAR 1.5 cipher against its documented vectors: the key a password
// sets, the key stream, and one encrypted text.
#include "tests/archive/rar15_test_util.h"

namespace {

Bytes hex(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return b;
}

TEST(Rar15Cipher, KeysAndKeyStreamsOfDocumentedPasswords) {
    struct Case {
        const char* password;
        uint16_t key[4];
        const char* stream;  // the first bytes of the key stream
    } cases[] = {
        {"password", {0xB92A, 0xCA3D, 0x0DEA, 0xD49D}, "43dc9ff02e86dd8868161fa0eda0531e"},
        {"", {0xFFFF, 0xFFFF, 0x0000, 0x0000}, "2274e027ab03ee65"},
        {"test", {0x81F3, 0x2780, 0xB547, 0xB774}, "baa45a258e6f99cf"},
    };
    for (const Case& c : cases) {
        Rar15Cipher cipher;
        rar15_set_key(cipher, c.password);
        for (int i = 0; i < 4; i++) EXPECT_EQ(cipher.key[i], c.key[i]) << c.password << " register " << i;
        Bytes want = hex(c.stream);
        EXPECT_EQ(crypt15(c.password, Bytes(want.size(), 0)), want) << c.password;
    }
}

TEST(Rar15Cipher, EncryptsTheDocumentedTextAndRunsOnAcrossCalls) {
    const Bytes plain = bytes_of("hello world");
    const Bytes cipher_text = hex("2bb9f39c41a6aae71a7a7b");
    EXPECT_EQ(crypt15("password", plain), cipher_text);
    EXPECT_EQ(crypt15("password", cipher_text), plain);

    // The reader decrypts in pieces as the input buffer fills: the stream
    // must not start again at a call.
    Bytes pieces = bytes_of(std::string(3000, 'x'));
    const Bytes whole = crypt15("password", pieces);
    Rar15Cipher c;
    rar15_set_key(c, "password");
    size_t at = 0;
    for (size_t n : {0, 1, 7, 16, 999, 1977}) {
        rar15_crypt(c, pieces.data() + at, n);
        at += n;
    }
    ASSERT_EQ(at, pieces.size());
    EXPECT_EQ(pieces, whole);
}

}  // namespace
