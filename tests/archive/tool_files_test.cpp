// korvtool rar create and extract among the files around them: outputs that
// are links, devices or FIFOs, inputs that are not what an archive can hold
// (or are the archive itself), and volume sets and Unicode names as another
// extractor reads them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/archive/rar_test_util.h"
#include "tests/support/korvtool_run.h"

namespace fs = std::filesystem;

namespace {

bool have_program(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

class ToolFiles : public ::testing::Test {
protected:
    KorvtoolRun tool;

    void SetUp() override {
        if (!tool.available()) GTEST_SKIP() << "korvtool not built";
        put("a.txt", bytes_of("alpha\n"));
        ASSERT_EQ(tool.run("rar create a.rar a.txt"), 0) << tool.err;
    }
    std::string at(const std::string& name) const { return (tool.dir / name).string(); }
    void put(const std::string& name, const Bytes& b) { write_bytes(at(name), b); }
    // A command line run in the scratch folder; its standard output in
    // tool.out, its errors in tool.err.
    int run_program(const std::string& command) {
        const int raw = std::system(("cd " + KorvtoolRun::quoted(tool.dir) + " && " + command + " >.out 2>.err").c_str());
        tool.out = KorvtoolRun::slurp(tool.dir / ".out");
        tool.err = KorvtoolRun::slurp(tool.dir / ".err");
        fs::remove(tool.dir / ".out");
        fs::remove(tool.dir / ".err");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    // korvtool stopped after 20 seconds (exit 124).
    int run_limited(const std::string& args) {
        return run_program("timeout 20 " + KorvtoolRun::quoted(std::string(KORV_BIN_DIR) + "/korvtool") + " " + args);
    }
    // Nothing of a temporary file left in the scratch folder.
    void expect_no_temporaries() {
        for (const auto& f : fs::directory_iterator(tool.dir)) {
            const std::string name = f.path().filename().string();
            EXPECT_FALSE(name[0] == '.' && name != ".out" && name != ".err") << "left behind: " << name;
        }
    }
};

TEST_F(ToolFiles, ExtractFollowsALinkAndWritesDevicesAndFifosInPlace) {
    // A link: the file it names is replaced, the link stays a link.
    put("target.txt", bytes_of("old"));
    fs::create_symlink("target.txt", at("link.txt"));
    EXPECT_EQ(tool.run("rar extract a.rar a.txt -o link.txt"), 0) << tool.err;
    EXPECT_TRUE(fs::is_symlink(at("link.txt")));
    EXPECT_EQ(read_bytes(at("target.txt")), bytes_of("alpha\n"));

    // A FIFO: written into, not replaced by a file.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    Bytes from_fifo;
    std::thread reader([&] {
        int fd = open(at("fifo").c_str(), O_RDONLY);
        char b[64];
        ssize_t n;
        while ((n = read(fd, b, sizeof b)) > 0) from_fifo.insert(from_fifo.end(), b, b + n);
        close(fd);
    });
    EXPECT_EQ(tool.run("rar extract a.rar a.txt -o fifo"), 0) << tool.err;
    reader.join();
    EXPECT_EQ(from_fifo, bytes_of("alpha\n"));
    EXPECT_TRUE(fs::is_fifo(at("fifo")));

    // A device and standard output by name.
    EXPECT_EQ(tool.run("rar extract a.rar a.txt -o /dev/null"), 0) << tool.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(tool.run("rar extract a.rar a.txt -o /dev/stdout"), 0) << tool.err;
    EXPECT_EQ(tool.out, "alpha\n");
    expect_no_temporaries();
}

TEST_F(ToolFiles, CreateFollowsALinkedArchive) {
    put("real.rar", bytes_of("an older archive"));
    fs::create_symlink("real.rar", at("linked.rar"));
    EXPECT_EQ(tool.run("rar create linked.rar a.txt"), 0) << tool.err;
    EXPECT_TRUE(fs::is_symlink(at("linked.rar")));
    EXPECT_EQ(extract(at("real.rar"), "a.txt").data, bytes_of("alpha\n"));
}

TEST_F(ToolFiles, CreateRefusesInputsItCannotTake) {
    const Bytes before = read_bytes(at("a.rar"));
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    {
        // Sparse: 5 GiB that take no room and no time to look at.
        int fd = open(at("huge.bin").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(5) << 30), 0);
        close(fd);
    }
    fs::create_directory(at("folder"));
    fs::create_hard_link(at("a.rar"), at("same.bin"));
    struct Case {
        std::string args;
        int status;
        const char* said;
    } cases[] = {
        {"rar create b.rar a.txt fifo", 1, "fifo: not a regular file"},
        {"rar create b.rar huge.bin", 1, "huge.bin: entry too large (2 GiB or more)"},
        {"rar create b.rar folder", 1, "folder: not a regular file"},
        {"rar create b.rar a.txt missing.txt", 1, "missing.txt: No such file or directory"},
        {"rar create a.rar a.txt a.rar", 2, "a.rar is the archive itself"},
        {"rar create ./a.rar a.txt same.bin", 2, "same.bin is the archive itself"},
        {"rar create b.rar a.txt -p ''", 2, "-p takes a password that is not empty"},
    };
    for (const Case& c : cases) {
        // A FIFO read would block for ever, and 5 GiB read whole take a
        // minute: a short limit turns either into a failure.
        EXPECT_EQ(run_limited(c.args), c.status) << c.args << ": " << tool.err;
        EXPECT_NE(tool.err.find(c.said), std::string::npos) << c.args << ": " << tool.err;
        EXPECT_FALSE(fs::exists(at("b.rar"))) << c.args;
    }
    EXPECT_EQ(read_bytes(at("a.rar")), before) << "the archive is left as it was";
    // A volume of the set to come is the archive too.
    put("set.r00", bytes_of("an input named like a volume"));
    EXPECT_EQ(tool.run("rar create set.rar a.txt set.r00 --volume-size 64k"), 2);
    EXPECT_NE(tool.err.find("set.r00 is the archive (one of its volumes) itself"), std::string::npos) << tool.err;
    expect_no_temporaries();
}

TEST_F(ToolFiles, VolumeSetsAndUnicodeNamesRoundTrip) {
    Bytes big(70000);
    uint32_t seed = 5;
    for (auto& b : big) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    put("big.bin", big);
    put("тест файл.txt", bytes_of("Unicode name\n"));
    put("naïve.txt", bytes_of("another\n"));
    for (const char* options : {"--store", "-m3", "-m5 --solid -p pw"}) {
        SCOPED_TRACE(options);
        for (const auto& f : fs::directory_iterator(tool.dir))
            if (f.path().filename().string().rfind("set.", 0) == 0) fs::remove(f.path());
        ASSERT_EQ(tool.run(std::string("rar create set.rar big.bin 'тест файл.txt' naïve.txt --volume-size 20k ") + options),
                  0)
            << tool.err;
        int volumes = 0;
        for (const auto& f : fs::directory_iterator(tool.dir)) {
            if (f.path().filename().string().rfind("set.", 0) != 0) continue;
            volumes++;
            EXPECT_LE(fs::file_size(f.path()), 20u * 1024) << f.path();
        }
        EXPECT_GE(volumes, 3);
        const std::string pw = std::strstr(options, "-p pw") ? " -p pw" : "";
        EXPECT_EQ(tool.run("rar t set.rar" + pw), 0) << tool.out;
        EXPECT_NE(tool.out.find("OK      тест файл.txt\n"), std::string::npos) << tool.out;
        fs::remove_all(at("out"));
        ASSERT_EQ(tool.run("rar x set.rar out" + pw), 0) << tool.err;
        EXPECT_TRUE(read_bytes(at("out/big.bin")) == big);
        EXPECT_EQ(read_bytes(at("out/тест файл.txt")), bytes_of("Unicode name\n"));
        if (have_program("lsar")) {
            // Another extractor finds the volumes, joins the parts, checks the
            // CRCs and reads the Unicode names.
            EXPECT_EQ(run_program("lsar -t" + pw + " set.rar"), 0) << tool.out << tool.err;
            EXPECT_NE(tool.out.find("3 passed, 0 failed"), std::string::npos) << tool.out;
            EXPECT_NE(tool.out.find("тест файл.txt"), std::string::npos) << tool.out;
            EXPECT_NE(tool.out.find("naïve.txt"), std::string::npos) << tool.out;
        }
    }
    // The data-file layer's lookup still finds an entry by its ASCII fallback.
    EXPECT_EQ(extract(at("set.rar"), "na?ve.txt", "pw").data, bytes_of("another\n"));
}

TEST_F(ToolFiles, VolumeSizeTooSmallOrMalformed) {
    put("b.txt", bytes_of(std::string(100, 'b')));
    EXPECT_EQ(tool.run("rar create set.rar b.txt --volume-size 40"), 1);
    EXPECT_NE(tool.err.find("volume size too small for the header of b.txt"), std::string::npos) << tool.err;
    EXPECT_FALSE(fs::exists(at("set.rar")));
    for (const char* size : {"0", "-5", "12x", "k", "", "99999999999999999999"})
        EXPECT_EQ(tool.run(std::string("rar create set.rar b.txt --volume-size '") + size + "'"), 2) << size;
    expect_no_temporaries();
}

}  // namespace
