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

// Copies every character of the string into the byte vector that RarWriterEntry takes as entry
// data, so embedded zero bytes are kept.
std::vector<unsigned char> bytes_of(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// The archive "gorvex.yo" in the working directory, entries stored.
void write_archive(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& password) {
    std::vector<RarWriterEntry> list;
    for (const auto& [name, data] : entries) list.push_back(RarWriterEntry{name, bytes_of(data)});
    RarWriterOptions options;
    options.password = password;
    std::string error;
    // ASSERT_TRUE in a void helper only returns from the helper on failure, so the calling test
    // goes on and meets its own failing expectations; the writer's error text is printed with the
    // failure.
    ASSERT_TRUE(rar_write_archive("gorvex.yo", list, options, &error)) << error;
}

// What memfile_open gives for the name, or "(null)".
std::string opened(const char* name) {
    MemFile* f = memfile_open(name);
    // "(null)" lets a refused open be compared like any other result in EXPECT_EQ.
    if (!f) return "(null)";
    // Every successful open must hand the file out with its cursor at the start.
    EXPECT_EQ(0u, f->pos);
    // The length is given explicitly, so zero bytes in the data are kept and no terminator is
    // needed.
    std::string s(reinterpret_cast<const char*>(f->data), f->size);
    memfile_close(f);
    return s;
}

}  // namespace

TEST(MemFileArchive, TheArchiveComesFirstAndMatchesNamesLoosely) {
    ScopedWorkDir dir;
    // The password is the one memfile_source_in fills in by default (see the last test), so the
    // default source can read this archive; data/over.png exists only to show that the archive's
    // copy wins.
    write_archive({{"over.png", "over from the archive"}, {"Sub/Deep_File.bin", "deep from the archive"}}, "Rk4vN");
    dir.write("data/over.png", "over from the directory");
    dir.write("data/only_here.bin", "only in the directory");

    // Sub/Deep_File.bin must answer to lower case, to backslashes and even to a slash in place of
    // its underscore; only_here.bin is not in the archive, so it must come from data/, and a name
    // found in neither gives "(null)".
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

// Each case spoils the archive in a different way, and in each one over.png must still be served
// from data/.
TEST(MemFileArchive, AnArchiveThatCannotYieldTheFileFallsBackToTheDirectory) {
    const struct {
        const char* what;
        void (*make)();
    } cases[] = {
        {"other password", [] { write_archive({{"over.png", "over from the archive"}}, "other"); }},
        {"entry missing", [] { write_archive({{"under.png", "under"}}, "Rk4vN"); }},
        {"archive cut short", [] {
             // 300 stored bytes, then 100 bytes cut from the end, so the file stops partway
             // through the entry's data.
             write_archive({{"over.png", std::string(300, 'a')}}, "Rk4vN");
             std::filesystem::resize_file("gorvex.yo", std::filesystem::file_size("gorvex.yo") - 100);
         }},
        {"not an archive", [] {
             // A file under the archive's name whose short text is not a valid archive.
             FILE* f = std::fopen("gorvex.yo", "wb");
             std::fputs("Rar!? hardly", f);
             std::fclose(f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh working directory for each case keeps one case's archive out of the next; make()
        // runs after it so that it writes there.
        ScopedWorkDir dir;
        c.make();
        dir.write("data/over.png", "over from the directory");
        EXPECT_EQ("over from the directory", opened("over.png"));
    }
}

// A source set elsewhere is read without changing directory; its parts are
// each optional, and the damaged-entry notice names the archive it read.
TEST(MemFileSource, ASourceSetElsewhereIsReadWhereverTheWorkingDirectoryIs) {
    // write_archive uses the relative name gorvex.yo, so each archive lands in whatever the
    // working directory is when it is written.
    ScopedWorkDir here;  // holds the default's files, which must not be read
    write_archive({{"over.png", "default archive"}}, "Rk4vN");
    here.write("data/only_here.bin", "default directory");

    ScopedWorkDir elsewhere;
    // This archive's password differs from the default, so only a source that names it can read
    // it.
    write_archive({{"over.png", "set archive"}, {"damaged.bin", std::string(300, 'd')}}, "pass");
    elsewhere.write("data/only_there.bin", "set directory");
    {  // flip one byte of the stored entry, so its check fails
        std::FILE* f = std::fopen("gorvex.yo", "r+b");
        std::fseek(f, -150, SEEK_END);
        std::fputc('X', f);
        std::fclose(f);
    }
    // The test reads from here; the source set for each case must point elsewhere, not at the
    // working directory.
    std::filesystem::current_path(here.path());

    // Static so that the notice lambda can reach it without capturing anything; it is cleared
    // because a static outlives a single run of the test.
    static std::vector<std::string> notices;
    notices.clear();
    memfile_set_archive_notice([](const char* archive, const char* name) {
        notices.push_back(std::string(archive) + " " + name);
    });
    const std::string there = elsewhere.path();
    // A source gives an archive path, a password and a data directory; an empty part turns that
    // part off, so "no archive" finds no over.png even though here holds one. MemFileSource{}
    // returns to the working directory's own files.
    const struct {
        const char* what;
        MemFileSource source;
        std::vector<std::pair<const char*, const char*>> opens;
    } cases[] = {
        {"archive and directory elsewhere",
         {there + "/gorvex.yo", "pass", there + "/data"},
         {{"over.png", "set archive"}, {"only_there.bin", "set directory"}, {"only_here.bin", "(null)"}}},
        {"no archive", {"", "", there + "/data"}, {{"over.png", "(null)"}, {"only_there.bin", "set directory"}}},
        {"no directory", {there + "/gorvex.yo", "pass", ""}, {{"over.png", "set archive"}, {"only_there.bin", "(null)"}}},
        {"the default again", MemFileSource{}, {{"over.png", "default archive"}, {"only_here.bin", "default directory"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memfile_set_source(c.source);
        // In the first case only_here.bin gives "(null)", which shows the working directory is no
        // longer searched once a source is set.
        for (const auto& [name, expected] : c.opens) EXPECT_EQ(expected, opened(name)) << name;
    }
    memfile_set_source(memfile_source_in(there));
    memfile_set_source({there + "/gorvex.yo", "pass", there + "/data"});
    // The damaged entry yields nothing, and the notice must fire exactly once, with the archive
    // path just as the source spelled it, followed by the entry name.
    EXPECT_EQ("(null)", opened("damaged.bin"));
    EXPECT_EQ(notices, std::vector<std::string>{there + "/gorvex.yo damaged.bin"});
    // Clearing the notice and the source keeps this test's settings away from later tests.
    memfile_set_archive_notice(nullptr);
    memfile_set_source(MemFileSource{});
}

TEST(MemFileSource, InADirectoryNamesItsArchiveAndDataFolder) {
    // The archive name and the data folder are joined onto the given directory and the default
    // password is filled in; the default source uses the bare relative archive name.
    MemFileSource source = memfile_source_in("/some/where");
    EXPECT_EQ(source.archive, "/some/where/gorvex.yo");
    EXPECT_EQ(source.password, "Rk4vN");
    EXPECT_EQ(source.directory, "/some/where/data");
    EXPECT_EQ(memfile_source().archive, "gorvex.yo") << "the default is the working directory's";
}
