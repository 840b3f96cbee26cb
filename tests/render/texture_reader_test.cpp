#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "render/device.h"
#include "render/texture_reader.h"
#include "tests/support/picture_bytes.h"

namespace {

struct DeviceDeleter {
    void operator()(Device* d) const { d->Release(); }
};

class TextureReaderTest : public ::testing::Test {
protected:
    std::unique_ptr<Device, DeviceDeleter> device{create_recording_device()};

    // Loads `bytes`; the texture is released when the test ends.
    DeviceTexture* load(const std::string& bytes) {
        DeviceTexture* texture = nullptr;
        const HRESULT hr = create_texture_from_file_in_memory(device.get(), bytes.data(), uint32_t(bytes.size()),
                                                              &texture);
        EXPECT_EQ(D3D_OK, hr);
        if (texture) textures_.emplace_back(texture);
        return texture;
    }

    void TearDown() override { textures_.clear(); }

private:
    struct Releaser {
        void operator()(DeviceTexture* t) const { t->Release(); }
    };
    std::vector<std::unique_ptr<DeviceTexture, Releaser>> textures_;
};

// The texel at (x, y) of a level as 0xAARRGGBB, read from its B,G,R,A bytes.
uint32_t texel(const DeviceTexture& t, uint32_t level, uint32_t x, uint32_t y) {
    const uint8_t* p = t.level_pixels(level) + (size_t(y) * t.width(level) + x) * 4;
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// JPEG pictures come from files: the encoder at hand shifts negative numbers.
std::string read_fixture(const char* name) {
    std::ifstream in(std::string(KORV_SOURCE_DIR) + "/tests/render/fixtures/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(TextureReaderTest, RoundsEachSideUpToAPowerOfTwoWithAFullMipChain) {
    const struct {
        int width, height;
        uint32_t texture_width, texture_height, levels;
    } cases[] = {
        {1, 1, 1, 1, 1},         {3, 5, 4, 8, 4},         {512, 512, 512, 512, 10},
        {800, 600, 1024, 1024, 11}, {800, 1500, 1024, 2048, 12}, {64, 2, 64, 2, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        DeviceTexture* t = load(encode_png(TestPicture(c.width, c.height), 3));
        ASSERT_NE(nullptr, t);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(D3D_OK, t->GetLevelDesc(0, &desc));
        EXPECT_EQ(c.texture_width, desc.Width);
        EXPECT_EQ(c.texture_height, desc.Height);
        EXPECT_EQ(c.levels, t->GetLevelCount());
        EXPECT_EQ(1u, t->width(c.levels - 1));
        EXPECT_EQ(1u, t->height(c.levels - 1));
    }
}

TEST_F(TextureReaderTest, ChoosesTheFormatByWhetherTheFileCarriesAlpha) {
    TestPicture opaque(2, 2, 0x336699FFu);
    TestPicture see_through(2, 2, 0x33669980u);
    const struct {
        const char* what;
        std::string bytes;
        D3DFORMAT format;
        uint8_t alpha_byte;
    } cases[] = {
        {"RGBA PNG", encode_png(see_through, 4), D3DFMT_A8R8G8B8, 0x80},
        {"RGBA PNG, every pixel opaque", encode_png(opaque, 4), D3DFMT_A8R8G8B8, 0xFF},
        {"grey and alpha PNG", encode_png(see_through, 2), D3DFMT_A8R8G8B8, 0x80},
        {"RGB PNG", encode_png(opaque, 3), D3DFMT_X8R8G8B8, 0xFF},
        {"grey PNG", encode_png(opaque, 1), D3DFMT_X8R8G8B8, 0xFF},
        {"BMP", encode_bmp(opaque), D3DFMT_X8R8G8B8, 0xFF},
        {"RGBA TGA", encode_tga(see_through, 4), D3DFMT_A8R8G8B8, 0x80},
        {"RGB TGA", encode_tga(opaque, 3), D3DFMT_X8R8G8B8, 0xFF},
        {"JPEG", read_fixture("flat_336699_2x2.jpg"), D3DFMT_X8R8G8B8, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTexture* t = load(c.bytes);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(c.format, t->format());
        EXPECT_EQ(c.alpha_byte, t->level_pixels(0)[3]);
    }
}

TEST_F(TextureReaderTest, StoresTexelsAsBlueGreenRedAlphaTopRowFirst) {
    TestPicture p(2, 2);
    p.set(0, 0, 0x102030FFu);
    p.set(1, 0, 0x405060C0u);
    p.set(0, 1, 0x708090A0u);
    p.set(1, 1, 0xA0B0C010u);
    DeviceTexture* t = load(encode_png(p, 4));
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0xFF102030u, texel(*t, 0, 0, 0));
    EXPECT_EQ(0xC0405060u, texel(*t, 0, 1, 0));
    EXPECT_EQ(0xA0708090u, texel(*t, 0, 0, 1));
    EXPECT_EQ(0x10A0B0C0u, texel(*t, 0, 1, 1));
    const uint8_t* bytes = t->level_pixels(0);
    EXPECT_EQ(0x30, bytes[0]);  // blue first in memory
    EXPECT_EQ(0x20, bytes[1]);
    EXPECT_EQ(0x10, bytes[2]);
    EXPECT_EQ(0xFF, bytes[3]);
}

TEST_F(TextureReaderTest, EachMipLevelIsTheRoundedMeanOfTwoByTwoTexels) {
    TestPicture p(4, 2);
    p.set(0, 0, 0x00000000u);
    p.set(1, 0, 0x0A0000FFu);
    p.set(0, 1, 0x01000001u);
    p.set(1, 1, 0x00000000u);
    p.set(2, 0, 0xFF0000FFu);
    p.set(3, 0, 0xFF0000FFu);
    p.set(2, 1, 0x000000FFu);
    p.set(3, 1, 0x000000FFu);
    DeviceTexture* t = load(encode_png(p, 4));
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(3u, t->GetLevelCount());
    ASSERT_EQ(2u, t->width(1));
    ASSERT_EQ(1u, t->height(1));
    // Red (0 + 10 + 1 + 0) / 4 rounds to 3; alpha (0 + 255 + 1 + 0) / 4 to 64.
    EXPECT_EQ(0x40030000u, texel(*t, 1, 0, 0));
    EXPECT_EQ(0xFF800000u, texel(*t, 1, 1, 0));  // red 510 / 4 = 127.5 rounds up
    // The last level: a 2x1 level collapses to its two texels.
    EXPECT_EQ(0xA0420000u, texel(*t, 2, 0, 0));
}

TEST_F(TextureReaderTest, StretchesToThePowerOfTwoWithoutChangingFlatColour) {
    // A flat picture stays flat whatever the filter; the edges keep their colour.
    TestPicture flat(3, 5, 0x2080C0FFu);
    flat.set(0, 0, 0x2080C0FFu);
    DeviceTexture* t = load(encode_png(flat, 3));
    ASSERT_NE(nullptr, t);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 4; ++x) ASSERT_EQ(0xFF2080C0u, texel(*t, 0, x, y)) << x << "," << y;

    // A picture with a black top half and a white bottom half keeps black at
    // the top and white at the bottom, with a blend in between.
    TestPicture halves(1, 6, 0x000000FFu);
    for (int y = 3; y < 6; ++y) halves.set(0, y, 0xFFFFFFFFu);
    DeviceTexture* h = load(encode_png(halves, 3));
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(8u, h->height(0));
    EXPECT_EQ(0xFF000000u, texel(*h, 0, 0, 0));
    EXPECT_EQ(0xFFFFFFFFu, texel(*h, 0, 0, 7));
    uint32_t previous = 0;
    for (uint32_t y = 0; y < 8; ++y) {
        const uint32_t grey = texel(*h, 0, 0, y) & 0xFF;
        EXPECT_GE(grey, previous) << "row " << y;
        previous = grey;
    }
}

TEST_F(TextureReaderTest, RefusesWhatItCannotRead) {
    const std::string png = encode_png(TestPicture(8, 8), 4);
    const struct {
        const char* what;
        std::string bytes;
        HRESULT expected;
    } cases[] = {
        {"text", "this is no picture at all, just words", E_FAIL},
        {"truncated PNG", png.substr(0, png.size() / 2), E_FAIL},
        {"PNG signature only", png.substr(0, 8), E_FAIL},
        {"empty", "", E_FAIL},
        {"wider than the largest texture once rounded", encode_png(TestPicture(int(kMaxTextureSide) + 1, 1), 3),
         D3DERR_INVALIDCALL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTexture* t = reinterpret_cast<DeviceTexture*>(uintptr_t(1));
        EXPECT_EQ(c.expected, create_texture_from_file_in_memory(device.get(), c.bytes.data(),
                                                                 uint32_t(c.bytes.size()), &t));
        EXPECT_EQ(nullptr, t) << "nothing handed out on failure";
    }
    DeviceTexture* t = nullptr;
    EXPECT_EQ(D3DERR_INVALIDCALL, create_texture_from_file_in_memory(nullptr, png.data(), uint32_t(png.size()), &t));
    EXPECT_EQ(D3DERR_INVALIDCALL, create_texture_from_file_in_memory(device.get(), nullptr, 10, &t));
    EXPECT_EQ(D3DERR_INVALIDCALL, create_texture_from_file_in_memory(device.get(), png.data(), 10, nullptr));
}

// The decoder sizes each JPEG Huffman table for 256 codes and wrote past that
// room when a table's sixteen counts declared more, already while reading the
// header for the picture's size. Such a file is refused; a table of exactly
// 256 codes is not refused for its size (it fails later, being no picture).
TEST_F(TextureReaderTest, RefusesAJpegHuffmanTableOfMoreThan256Codes) {
    auto jpeg_with_table = [](unsigned first_count, const std::string& fill = "") {
        std::string bytes = fill + "\xFF\xD8\xFF\xC4";
        std::string counts(16, '\0');
        counts[0] = char(first_count - 255);
        counts[1] = char(255);
        const size_t length = 2 + 1 + 16 + first_count;
        bytes += char(length >> 8);
        bytes += char(length & 0xFF);
        bytes += '\0';  // DC table 0
        bytes += counts;
        bytes += std::string(first_count, '\x01');
        return bytes + "\xFF\xD9";
    };
    for (unsigned codes : {257u, 300u, 510u}) {
        SCOPED_TRACE(codes);
        const std::string bytes = jpeg_with_table(codes);
        int width = 0, height = 0;
        EXPECT_FALSE(read_picture_size(bytes.data(), uint32_t(bytes.size()), &width, &height));
        DeviceTexture* t = nullptr;
        EXPECT_EQ(E_FAIL, create_texture_from_file_in_memory(device.get(), bytes.data(), uint32_t(bytes.size()), &t));
        EXPECT_EQ(nullptr, t);
    }
    // Fill bytes ahead of the start marker still make a JPEG to the decoder.
    for (const std::string fill : {"\xFF", "\xFF\xFF\xFF"}) {
        const std::string bytes = jpeg_with_table(257, fill);
        int width = 0, height = 0;
        EXPECT_FALSE(read_picture_size(bytes.data(), uint32_t(bytes.size()), &width, &height)) << fill.size();
    }
    // A file that ends inside the counts still declares what it declared so far.
    const std::string cut = jpeg_with_table(257).substr(0, 4 + 2 + 1 + 2);
    int width = 0, height = 0;
    EXPECT_FALSE(read_picture_size(cut.data(), uint32_t(cut.size()), &width, &height));
}

// The decoder's Huffman tables start as whatever its memory held: a scan that
// names a table the file never defined read far outside it (found by fuzzing).
// Such a file is refused; the same file naming defined tables still decodes.
TEST_F(TextureReaderTest, RefusesAJpegScanThatNamesAnUndefinedHuffmanTable) {
    const std::string jpeg = read_fixture("flat_336699_2x2.jpg");
    ASSERT_FALSE(jpeg.empty());
    const size_t scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(std::string::npos, scan);
    const size_t first_selector = scan + 2 + 2 + 1 + 1;  // marker, length, count, component id
    ASSERT_EQ('\x00', jpeg[first_selector]);
    struct Case {
        char selector;
        bool accepted;
    };
    // The fixture defines DC and AC tables 0 and 1.
    for (const Case& c : {Case{'\x00', true}, Case{'\x11', true}, Case{'\x02', false}, Case{'\x20', false},
                          Case{'\x33', false}, Case{'\x0F', false}}) {
        SCOPED_TRACE(int(c.selector));
        std::string bytes = jpeg;
        bytes[first_selector] = c.selector;
        DeviceTexture* t = nullptr;
        const HRESULT hr = create_texture_from_file_in_memory(device.get(), bytes.data(), uint32_t(bytes.size()), &t);
        EXPECT_EQ(c.accepted, SUCCEEDED(hr));
        EXPECT_EQ(c.accepted, t != nullptr);
        if (t) t->Release();
    }
}

// Files the picture fuzzer made of a sound JPEG: one whose scan names a table
// the file never defined (refused before decoding), one whose coded data runs
// out mid-block (the decoder stops on it). Neither may read or write outside
// the decoder's memory, which the sanitized build checks.
TEST_F(TextureReaderTest, DamagedJpegsFoundByFuzzingEndCleanly) {
    const std::string undefined_table = read_fixture("damaged_scan_names_undefined_table.jpg");
    ASSERT_FALSE(undefined_table.empty());
    DeviceTexture* t = nullptr;
    EXPECT_EQ(E_FAIL, create_texture_from_file_in_memory(device.get(), undefined_table.data(),
                                                         uint32_t(undefined_table.size()), &t));
    EXPECT_EQ(nullptr, t);

    const std::string runs_out = read_fixture("damaged_coded_data_runs_out.jpg");
    ASSERT_FALSE(runs_out.empty());
    const HRESULT hr = create_texture_from_file_in_memory(device.get(), runs_out.data(), uint32_t(runs_out.size()), &t);
    EXPECT_EQ(SUCCEEDED(hr), t != nullptr);
    if (t) t->Release();
}

// Cut down from a file the picture fuzzer made: a later scan names a table
// that no segment defined, in a way the check before decoding does not follow
// (the decoder reads past this file's damaged markers differently). Such a
// table is read from the decoder's own memory: what the picture decodes to must not
// depend on what that memory held before, and nothing may be read outside the
// table, which the sanitized build checks.
TEST_F(TextureReaderTest, AJpegDecodesAlikeWhateverTheHeapHeldBefore) {
    const std::string bytes = read_fixture("damaged_scan_table_in_uncleared_memory.jpg");
    ASSERT_FALSE(bytes.empty());
    auto decode = [&]() -> std::string {
        DeviceTexture* t = nullptr;
        if (FAILED(create_texture_from_file_in_memory(device.get(), bytes.data(), uint32_t(bytes.size()), &t)))
            return "refused";
        std::string pixels(reinterpret_cast<const char*>(t->level_pixels(0)), size_t(t->width(0)) * t->height(0) * 4);
        t->Release();
        return pixels;
    };
    const std::string before = decode();
    // Freed memory full of FF bytes, below the size the allocator maps
    // separately, is where the decoder's next allocations come from.
    for (int round = 0; round < 4; ++round) {
        void* block = std::malloc(96 * 1024);
        ASSERT_NE(nullptr, block);
        std::memset(block, 0xFF, 96 * 1024);
        std::free(block);
        EXPECT_EQ(before, decode());
    }
}

TEST_F(TextureReaderTest, ReadsThePictureSizeWithoutDecoding) {
    const std::string png = encode_png(TestPicture(5, 3), 4);
    int width = 0, height = 0;
    ASSERT_TRUE(read_picture_size(png.data(), uint32_t(png.size()), &width, &height));
    EXPECT_EQ(5, width);
    EXPECT_EQ(3, height);
    const std::string jpeg = read_fixture("flat_336699_2x2.jpg");
    ASSERT_FALSE(jpeg.empty());
    EXPECT_TRUE(read_picture_size(jpeg.data(), uint32_t(jpeg.size()), &width, &height));
    EXPECT_EQ(2, width);
    EXPECT_EQ(2, height);
    EXPECT_FALSE(read_picture_size("no picture", 10, &width, &height));
    EXPECT_FALSE(read_picture_size(nullptr, 10, &width, &height));
}

// An empty image chunk ahead of the data is valid PNG; the decoder copies its
// zero bytes before it has a buffer for them, which a sanitized build must
// let pass. The picture comes out as without that chunk.
TEST_F(TextureReaderTest, AnEmptyFirstImageChunkChangesNothing) {
    const std::string png = encode_png(TestPicture(4, 4), 4);
    const size_t idat = png.find("IDAT");
    ASSERT_NE(std::string::npos, idat);
    const std::string empty_chunk("\0\0\0\0IDAT\x35\xAF\x06\x1E", 12);
    const std::string with_empty = png.substr(0, idat - 4) + empty_chunk + png.substr(idat - 4);
    DeviceTexture* plain = load(png);
    DeviceTexture* padded = load(with_empty);
    ASSERT_TRUE(plain && padded);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(texel(*plain, 0, x, y), texel(*padded, 0, x, y)) << x << "," << y;
}

// The decoder grew its image-data buffer by what a chunk claimed before
// reading it: a PNG of a hundred bytes claiming a gigabyte took two. A chunk
// running past the end of the file is refused up front, as the decoder would
// have failed on it anyway.
TEST_F(TextureReaderTest, RefusesAPngWhoseChunkRunsPastTheEndOfTheFile) {
    const std::string png = encode_png(TestPicture(4, 4), 4);
    const size_t idat = png.find("IDAT");
    ASSERT_NE(std::string::npos, idat);
    std::string huge = png;
    huge[idat - 4] = '\x40';  // a gigabyte claimed
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"image chunk claiming a gigabyte", huge},
        {"cut inside the image chunk", png.substr(0, idat + 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int width = 0, height = 0;
        EXPECT_FALSE(read_picture_size(c.bytes.data(), uint32_t(c.bytes.size()), &width, &height));
        DeviceTexture* t = nullptr;
        EXPECT_EQ(E_FAIL, create_texture_from_file_in_memory(device.get(), c.bytes.data(), uint32_t(c.bytes.size()), &t));
    }
    // Whatever follows the end chunk is never read.
    const std::string trailing = png + std::string("\xFF\xFF\xFF\xFFjunk", 8);
    int width = 0, height = 0;
    EXPECT_TRUE(read_picture_size(trailing.data(), uint32_t(trailing.size()), &width, &height));
}
