/*
 * Tests reading whole files into memory and reading from them. memfile_open fills a MemFile whose
 * data and size hold the file's bytes and whose pos is a cursor that starts at 0. memfile_read
 * copies whole elements from the cursor and moves it on; memfile_read_string returns a malloc'd
 * copy of the next zero-terminated text. The helpers wrap each MemFile in a unique_ptr that
 * releases it through memfile_close. over() builds a MemFile straight from bytes, so the read
 * tests need no files on disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "resources/memfile.h"
#include "tests/support/scoped_work_dir.h"

namespace {

struct MemFileCloser {
    // Lets unique_ptr release a MemFile through memfile_close instead of delete.
    void operator()(MemFile* f) const { memfile_close(f); }
};
using MemFilePtr = std::unique_ptr<MemFile, MemFileCloser>;

MemFilePtr open(const std::string& name) { return MemFilePtr(memfile_open(name.c_str())); }

// A MemFile over bytes of our own, as memfile_open would hand it out.
MemFilePtr over(const std::string& bytes) {
    // Built with malloc field by field, like a MemFile from memfile_open, because memfile_close
    // releases it the same way; empty input still gets one byte, so data never comes from a
    // zero-size allocation.
    MemFile* f = static_cast<MemFile*>(std::malloc(sizeof(MemFile)));
    f->size = uint32_t(bytes.size());
    f->data = static_cast<unsigned char*>(std::malloc(bytes.size() ? bytes.size() : 1));
    std::memcpy(f->data, bytes.data(), bytes.size());
    f->pos = 0;
    return MemFilePtr(f);
}

// Uses size rather than a terminator, so embedded zeros survive.
std::string contents(const MemFile& f) { return std::string(reinterpret_cast<const char*>(f.data), f.size); }

}  // namespace

TEST(MemFileOpen, ReadsAFileOfTheDataDirectoryWhole) {
    ScopedWorkDir dir;
    // The literal holds a zero byte, so its length of 13 has to be given, or the string would stop
    // at that zero.
    const std::string bytes("\x89PNG\0\x01\x02\xff tail", 13);
    dir.write("data/over.png", bytes);
    dir.write("data/sub/deep.bin", "deep");

    MemFilePtr f = open("over.png");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(bytes.size(), f->size);
    EXPECT_EQ(0u, f->pos);
    EXPECT_EQ(bytes, contents(*f));

    MemFilePtr nested = open("sub/deep.bin");
    ASSERT_NE(nullptr, nested);
    EXPECT_EQ("deep", contents(*nested));
}

TEST(MemFileOpen, AnEmptyFileOpensWithSizeZeroAndYieldsNothing) {
    ScopedWorkDir dir;
    dir.write("data/empty.bin", "");
    MemFilePtr f = open("empty.bin");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(0u, f->size);
    char out[4] = {};
    // Four one-byte elements are asked for from an empty file: nothing is copied and the cursor
    // stays at 0; with no terminator present, no text can be read either.
    EXPECT_EQ(0u, memfile_read(out, 1, 4, f.get()));
    EXPECT_EQ(0u, f->pos);
    EXPECT_EQ(nullptr, memfile_read_string(f.get()));
}

TEST(MemFileOpen, RefusesWhatIsNotAReadableFileWithNull) {
    ScopedWorkDir dir;
    // "data/" + 250 characters is 255, the most the path may hold; one more
    // must be refused even though such a file exists.
    const std::string longest(250, 'n'), too_long(251, 'n');
    dir.write("data/" + longest, "fits");
    dir.write("data/" + too_long, "does not fit");
    // A directory with a file-like name under data/, so the name resolves but does not name a
    // readable file.
    std::filesystem::create_directories("data/folder.png");
    // Written beside data/, not inside it, so only names below data/ can reach it.
    dir.write("elsewhere.png", "not below data");

    EXPECT_NE(nullptr, open(longest));
    const struct {
        const char* why;
        std::string name;
    } refused[] = {
        {"missing", "missing.png"},
        {"path longer than 255 characters", too_long},
        {"a directory", "folder.png"},
        {"outside data/ and not in the archive", "elsewhere.png"},
    };
    for (const auto& c : refused) EXPECT_EQ(nullptr, open(c.name)) << c.why;
    EXPECT_EQ(nullptr, memfile_open(nullptr));
}

TEST(MemFileOpen, TakesNothingFromADirectoryWithoutTheFile) {
    ScopedWorkDir dir;  // no archive, no data/ at all
    EXPECT_EQ(nullptr, open("load.png"));
}

TEST(MemFileRead, CopiesWholeElementsOnly) {
    struct Case {
        const char* what;
        // expected_pos minus skip is the number of bytes copied, which the checks below depend on.
        uint32_t skip;  // bytes read one by one first
        uint32_t element_size, count;
        uint32_t expected_result, expected_pos;
    } cases[] = {
        {"all fit", 0, 2, 5, 5, 10},
        {"last element cut off", 0, 4, 3, 2, 8},
        {"nothing fits", 7, 4, 1, 0, 7},
        {"exactly to the end", 2, 4, 2, 2, 10},
        {"count zero", 0, 4, 0, 0, 0},
        {"element larger than the file", 0, 11, 1, 0, 0},
        // pos + size wraps around in 32 bits; must not pass the bounds test.
        {"element size near 2^32", 1, 0xFFFFFFFFu, 1, 0, 1},
        {"zero-size elements", 3, 0, 4, 4, 3},
    };
    const std::string bytes = "0123456789";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemFilePtr f = over(bytes);
        char skipped;
        for (uint32_t i = 0; i < c.skip; ++i) ASSERT_EQ(1u, memfile_read(&skipped, 1, 1, f.get()));
        // Filled with '#', so any write past the copied bytes shows up in the last check.
        std::string out(16, '#');
        EXPECT_EQ(c.expected_result, memfile_read(&out[0], c.element_size, c.count, f.get()));
        EXPECT_EQ(c.expected_pos, f->pos);
        const size_t copied = c.expected_pos - c.skip;
        EXPECT_EQ(bytes.substr(c.skip, copied), out.substr(0, copied));
        EXPECT_EQ(std::string(16 - copied, '#'), out.substr(copied)) << "bytes past the copied elements touched";
    }
}

TEST(MemFileRead, NullArgumentsReadNothing) {
    MemFilePtr f = over("abcd");
    char out[4];
    // A null destination or a null file returns 0 and leaves the cursor where it was.
    EXPECT_EQ(0u, memfile_read(nullptr, 1, 4, f.get()));
    EXPECT_EQ(0u, memfile_read(out, 1, 4, nullptr));
    EXPECT_EQ(0u, f->pos);
    // Still usable after a short read.
    EXPECT_EQ(0u, memfile_read(out, 8, 1, f.get()));
    EXPECT_EQ(4u, memfile_read(out, 1, 4, f.get()));
    EXPECT_EQ(0, std::memcmp(out, "abcd", 4));
}

TEST(MemFileReadString, CopiesTextsOneAfterAnother) {
    // Five bytes with the length given: "ab" moves pos past its zero to 3, "c" moves it to 5, and
    // at the end the result is null.
    MemFilePtr f = over(std::string("ab\0c\0", 5));
    char* first = memfile_read_string(f.get());
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("ab", first);
    EXPECT_EQ(3u, f->pos);
    char* second = memfile_read_string(f.get());
    ASSERT_NE(nullptr, second);
    EXPECT_STREQ("c", second);
    EXPECT_EQ(5u, f->pos);
    EXPECT_EQ(nullptr, memfile_read_string(f.get())) << "at the end";
    // The texts are malloc'd copies, so the caller frees them.
    std::free(first);
    std::free(second);

    // A leading zero gives an empty text and moves the cursor by one byte.
    MemFilePtr empty_text = over(std::string("\0x\0", 3));
    char* nothing = memfile_read_string(empty_text.get());
    ASSERT_NE(nullptr, nothing);
    EXPECT_STREQ("", nothing);
    EXPECT_EQ(1u, empty_text->pos);
    std::free(nothing);
}

TEST(MemFileReadString, NeverRunsPastTheData) {
    // No zero byte before the end: nothing is copied and the cursor stays.
    MemFilePtr f = over(std::string("ab\0cde", 6));
    char* first = memfile_read_string(f.get());
    std::free(first);
    EXPECT_EQ(nullptr, memfile_read_string(f.get()));
    EXPECT_EQ(3u, f->pos);
    EXPECT_EQ(nullptr, memfile_read_string(nullptr));
}

// memfile_close(nullptr) returns 0.
TEST(MemFileClose, ClosingNullIsHarmless) { EXPECT_EQ(0, memfile_close(nullptr)); }
