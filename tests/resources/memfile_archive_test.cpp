// memfile_open with a resource archive beside the data directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/rar_writer.h"
#include "resources/memfile.h"
#include "tests/support/scoped_work_dir.h"

namespace {

std::vector<unsigned char> bytes_of(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// The archive "gorvex.yo" in the working directory, entries stored.
void write_archive(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& password) {
    std::vector<RarWriterEntry> list;
    for (const auto& [name, data] : entries) list.push_back(RarWriterEntry{name, bytes_of(data)});
    RarWriterOptions options;
    options.password = password;
    std::string error;
    ASSERT_TRUE(rar_write_archive("gorvex.yo", list, options, &error)) << error;
}

// What memfile_open gives for the name, or "(null)".
std::string opened(const char* name) {
    MemFile* f = memfile_open(name);
    if (!f) return "(null)";
    EXPECT_EQ(0u, f->pos);
    std::string s(reinterpret_cast<const char*>(f->data), f->size);
    memfile_close(f);
    return s;
}

}  // namespace

TEST(MemFileArchive, TheArchiveComesFirstAndMatchesNamesLoosely) {
    ScopedWorkDir dir;
    write_archive({{"over.png", "over from the archive"}, {"Sub/Deep_File.bin", "deep from the archive"}}, "Rk4vN");
    dir.write("data/over.png", "over from the directory");
    dir.write("data/only_here.bin", "only in the directory");

    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"over.png", "over from the archive"},
        {"OVER.PNG", "over from the archive"},
        {"sub/deep_file.bin", "deep from the archive"},
        {"SUB\\DEEP_FILE.BIN", "deep from the archive"},
        {"sub/deep/file.bin", "deep from the archive"},
        {"only_here.bin", "only in the directory"},
        {"nowhere.bin", "(null)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, opened(c.name)) << c.name;
}

TEST(MemFileArchive, AnArchiveThatCannotYieldTheFileFallsBackToTheDirectory) {
    const struct {
        const char* what;
        void (*make)();
    } cases[] = {
        {"other password", [] { write_archive({{"over.png", "over from the archive"}}, "other"); }},
        {"entry missing", [] { write_archive({{"under.png", "under"}}, "Rk4vN"); }},
        {"archive cut short", [] {
             write_archive({{"over.png", std::string(300, 'a')}}, "Rk4vN");
             std::filesystem::resize_file("gorvex.yo", std::filesystem::file_size("gorvex.yo") - 100);
         }},
        {"not an archive", [] {
             FILE* f = std::fopen("gorvex.yo", "wb");
             std::fputs("Rar!? hardly", f);
             std::fclose(f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        c.make();
        dir.write("data/over.png", "over from the directory");
        EXPECT_EQ("over from the directory", opened("over.png"));
    }
}
