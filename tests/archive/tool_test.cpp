// korvtool rar as a user meets it: exit codes, messages, files left behind.
#include <sys/wait.h>

#include <filesystem>

#include "tests/archive/rar_test_util.h"
#include "tests/support/scoped_work_dir.h"

namespace fs = std::filesystem;

namespace {

// Exit status of the tool, or -1 when the shell did not exit normally (a signal, say), and its
// captured standard output and errors.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

class Tool : public ::testing::Test {
protected:
    ScopedWorkDir dir;
    std::string tool = std::string(KORV_BIN_DIR) + "/korvtool";

    void SetUp() override {
        if (!fs::exists(tool)) GTEST_SKIP() << "korvtool not built at " << tool;
    }
    // Runs korvtool through the shell in the scratch folder. The folder and tool paths are
    // single-quoted but `args` is pasted raw, so a test quotes names with spaces or wildcards
    // itself. Output goes to dot files that are read back and then removed, so the folder scan in
    // CreateNeverLeavesAHalfWrittenArchive sees only what the tool left.
    ToolRun run(const std::string& args) {
        ToolRun r;
        std::string out = dir.path() + "/.stdout", err = dir.path() + "/.stderr";
        int raw = std::system(("cd '" + dir.path() + "' && '" + tool + "' " + args + " >'" + out + "' 2>'" + err + "'").c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        Bytes o = read_bytes(out), e = read_bytes(err);
        r.out.assign(o.begin(), o.end());
        r.err.assign(e.begin(), e.end());
        fs::remove(out);
        fs::remove(err);
        return r;
    }
    void file(const std::string& name, const std::string& text) { dir.write(name, text); }
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
};

TEST_F(Tool, CreateListExtractRoundTrip) {
    file("a.txt", "alpha\n");
    file("maps/b.bin", std::string(3000, '\x7f'));
    ToolRun c = run("rar create out.rar a.txt maps/b.bin -p Rk4vN --store");
    ASSERT_EQ(c.status, 0) << c.err;

    ToolRun l = run("rar list out.rar");
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("a.txt"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("maps\\b.bin"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("enc"), std::string::npos) << l.out;
    // 3000 bytes rounded up to the next multiple of 16 give 188 × 16 = 3008, so the listing must
    // show the padded size rather than 3000.
    EXPECT_NE(l.out.find("3008"), std::string::npos) << "padded packed size\n" << l.out;

    // An upper-case name with a forward slash must still find the entry listed as maps\b.bin.
    // Without -o the entry goes to standard output, which `x.out` then holds byte for byte.
    ToolRun x = run("rar extract out.rar MAPS/B.BIN -p Rk4vN");
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.out, std::string(3000, '\x7f'));

    ToolRun o = run("rar extract out.rar a.txt -p Rk4vN -o got.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_bytes(at("got.txt")), bytes_of("alpha\n"));

    // The same through the default packing.
    ASSERT_EQ(run("rar create packed.rar a.txt maps/b.bin -p Rk4vN").status, 0);
    ToolRun p = run("rar extract packed.rar maps/b.bin -p Rk4vN");
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, std::string(3000, '\x7f'));
}

TEST_F(Tool, ExtractFailuresNameTheArchiveTheEntryAndTheReason) {
    file("a.txt", "alpha");
    ASSERT_EQ(run("rar create out.rar a.txt -p right").status, 0);
    struct Case {
        std::string args;
        std::string reason;
    } cases[] = {
        {"rar extract out.rar nothing.txt -p right", "no such entry"},
        {"rar extract out.rar a.txt -p wrong", "wrong password"},
        {"rar extract out.rar a.txt", "no password given"},
        {"rar extract missing.rar a.txt", "cannot open"},
    };
    // Every case adds -o, so a failure must leave no result.bin behind, exit with 1, and name both
    // the reason and the archive.
    for (const Case& c : cases) {
        ToolRun r = run(c.args + " -o result.bin");
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(".rar"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at("result.bin"))) << "no output file on failure";
    }
    // Run again without -o: the message must also name the entry, and nothing may reach standard
    // output.
    ToolRun r = run("rar extract out.rar a.txt -p wrong");
    EXPECT_NE(r.err.find("a.txt"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

TEST_F(Tool, ExtractNamesEntriesOutsideTheDecodedSubset) {
    // The reader still returns 0 for these, as for a damaged entry; the tool
    // says why rather than blaming the data.
    auto entry = [](const char* name, uint8_t version, uint8_t method, uint16_t flags) {
        // The XOR spoils each stored CRC. An entry expected to fail for another reason must
        // therefore be refused before any checksum test, and one that is decoded must show up as a
        // checksum mismatch.
        ArchiveBuilder::File f = ArchiveBuilder::stored(name, bytes_of("packed by some other method"));
        f.version = version;
        f.method = method;
        f.flags = flags;
        f.crc ^= 0x5A5A5A5A;
        return f;
    };
    ArchiveBuilder plain;
    plain.marker().main_header();
    // Version 14 is below the supported range, whatever the method or the 0x0004 flag paired with
    // it.
    plain.file(entry("old.txt", 14, 0x33, 0x8000));
    plain.file(entry("old-encrypted.txt", 14, 0x30, 0x8004));
    // Flag 0x0002 sends the tool to look for plain.r00, and 0x0001 marks an entry that began
    // elsewhere. Both are reported by name rather than as damage.
    plain.file(entry("split-after.txt", 20, 0x33, 0x8002));
    plain.file(entry("split-before.txt", 20, 0x30, 0x8001));
    plain.file(entry("damaged.txt", 20, 0x33, 0x8000));
    // Version 15 is the lowest one accepted, so this entry gets as far as the checksum.
    plain.file(entry("damaged15.txt", 15, 0x33, 0x8000));
    plain.file(ArchiveBuilder::stored("old-stored.txt", bytes_of("fine")));
    plain.end_block();
    write_bytes(at("plain.rar"), plain.b);
    // In a solid archive an older entry ahead of the wanted one spoils it.
    ArchiveBuilder solid;
    // Main flag 0x0008 makes the archive solid, and entry flag 0x0010 makes second.txt continue
    // from first.txt. The version-14 entry ahead is then reported as the cause, and no end block
    // is written.
    solid.marker().main_header(0x0008);
    solid.file(entry("first.txt", 14, 0x33, 0x8000));
    solid.file(entry("second.txt", 20, 0x33, 0x8010));
    write_bytes(at("solid.rar"), solid.b);
    struct Case {
        std::string args;
        std::string reason;
    } cases[] = {
        {"plain.rar old.txt", "older method (unpack version below 15): not supported"},
        {"plain.rar old-encrypted.txt -p pw", "older method (unpack version below 15): not supported"},
        {"plain.rar split-after.txt", "volume missing: plain.r00"},
        {"plain.rar split-before.txt", "begins in an earlier volume"},
        {"plain.rar damaged.txt", "checksum mismatch"},
        {"plain.rar damaged15.txt", "checksum mismatch"},
        {"solid.rar second.txt", "older method (unpack version below 15): not supported"},
    };
    for (const Case& c : cases) {
        ToolRun r = run("rar extract " + c.args + " -o result.bin");
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << ": " << r.err;
        EXPECT_FALSE(fs::exists(at("result.bin"))) << c.args;
    }
    // The one entry with a correct CRC, stored with method 0x30, must still come out intact among
    // the refused ones.
    ToolRun stored = run("rar extract plain.rar old-stored.txt");
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(stored.out, "fine");
}

TEST_F(Tool, ExtractFollowsAVolumeSetAndJoinsSplitEntries) {
    SKIP_WITHOUT_FIXTURES();
    // The first entry split over two volumes; the last one begins in the
    // fifth volume, which the search reaches through the ones before.
    struct Case {
        const char* name;
        size_t size;
    } cases[] = {{"exe\\test.exe", 45056}, {"jpg/test.jpg", 40372}, {"????.txt", 15498}};
    for (const Case& c : cases) {
        // The fixture path and the entry name are single-quoted because run() hands them to the
        // shell as they are.
        ToolRun r = run(std::string("rar extract '") + fixture_path("sharpcompress_Rar2.multi.rar") + "' '" + c.name + "'");
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out.size(), c.size) << c.name;
    }
}

TEST_F(Tool, CreateNeverLeavesAHalfWrittenArchive) {
    file("a.txt", "alpha");
    // Each of these creates fails with status 1: a missing input, a name climbing out of the
    // folder, and a 256-character password.
    ToolRun missing = run("rar create out.rar a.txt no-such-file");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no-such-file"), std::string::npos) << missing.err;
    ToolRun climbing = run("rar create out.rar ../a.txt");
    EXPECT_EQ(climbing.status, 1);
    ToolRun long_password = run("rar create out.rar a.txt -p " + std::string(256, 'p'));
    EXPECT_EQ(long_password.status, 1);
    EXPECT_FALSE(fs::exists(at("out.rar")));
    // A temporary named "out.rar." plus a suffix would show that a failed create left a
    // half-written file behind.
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("out.rar."), std::string::npos) << "temporary file left";
}

TEST_F(Tool, HelpAndBadUsage) {
    // Help for each command exits 0 with "usage:" on standard output. Every malformed command line
    // below exits 2.
    for (const char* args : {"rar --help", "rar list --help", "rar extract --help", "rar create --help"}) {
        ToolRun r = run(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_NE(r.out.find("usage:"), std::string::npos) << args;
    }
    for (const char* args : {"rar", "rar frobnicate", "rar list", "rar extract only-archive", "rar create out.rar",
                             "rar extract a.rar b -p", "rar create out.rar x --bogus"}) {
        EXPECT_EQ(run(args).status, 2) << args;
    }
}

TEST_F(Tool, ListStopsAtADamagedBlock) {
    file("a.txt", "alpha");
    ASSERT_EQ(run("rar create out.rar a.txt").status, 0);
    Bytes b = read_bytes(at("out.rar"));
    // The archive ends with its end block, and cutting its last 3 bytes leaves a block too short
    // to read. The listing must exit 1, yet still print a.txt and report "damaged block".
    b.resize(b.size() - 3);  // the end block cut to 4 bytes
    write_bytes(at("cut.rar"), b);
    ToolRun r = run("rar list cut.rar");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("a.txt"), std::string::npos) << "blocks before the damage are listed";
    EXPECT_NE(r.err.find("damaged block"), std::string::npos) << r.err;
}

}  // namespace
