// Damaged archives as a hostile user would hand them over. Every archive
// korvtool makes, in every mode, is cut at every length and damaged by a
// fixed-seed set of bit flips and 16-byte overwrites (the shared sample
// archives too, at a sample of places, when they are beside the checkout).
// Each damaged copy must give, for every entry, either a failure (with no
// buffer handed out, and no file left under the tool's output name) or exactly
// the entry's bytes: never a success with other bytes. Wrong passwords never
// succeed.
//
// The archives are made by the tool and read through rar.h alone, so the test
// holds whatever the reader's insides look like.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/rar.h"
#include "tests/archive/fixture_list.h"
#include "tests/support/scoped_work_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = std::string(KORV_BIN_DIR) + "/korvtool";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Entry {
    std::string name, bytes;
};

// An archive with what its entries must read as.
struct Subject {
    std::string label;
    std::string bytes;
    std::string password;  // empty: none
    std::vector<Entry> entries;
};

// Contents that give every coder something to do: repeated text for the LZ
// matches, bytes of every value, and a sampled tone for multimedia mode.
std::string text_file() {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "line " + std::to_string(i * 7 % 13) + ": the quick brown fox, again and again\n";
    return s;
}

std::string binary_file() {
    std::string s;
    uint32_t x = 12345;
    for (int i = 0; i < 300; ++i) {
        x = x * 1103515245u + 12345u;
        s += char(i % 5 == 0 ? (x >> 16) : i / 7);
    }
    return s;
}

std::string wav_file() {
    const int frames = 200;
    std::string data;
    for (int i = 0; i < frames; ++i) {
        int16_t v = int16_t(9000 * std::sin(i * 0.07) + 3000 * std::sin(i * 0.31));
        for (int channel = 0; channel < 2; ++channel) {
            data += char(v & 0xFF);
            data += char((v >> 8) & 0xFF);
        }
    }
    auto le = [](uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += char((v >> (8 * i)) & 0xFF);
        return out;
    };
    return "RIFF" + le(36 + uint32_t(data.size()), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) +
           le(44100 * 4, 4) + le(4, 2) + le(16, 2) + "data" + le(uint32_t(data.size()), 4) + data;
}

class DamageCampaign : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kTool)) GTEST_SKIP() << "korvtool not built at " << kTool;
        // Tens of thousands of damaged copies are written: in memory when the
        // system has a memory file system, not on a shared disk.
        const char* was = std::getenv("TMPDIR");
        const std::string previous = was ? was : "";
        std::error_code ignored;
        if (fs::is_directory("/dev/shm", ignored) && access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
        dir = std::make_unique<ScopedWorkDir>();
        if (was) setenv("TMPDIR", previous.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    void TearDown() override { dir.reset(); }

    std::unique_ptr<ScopedWorkDir> dir;

    // Made with `korvtool rar create` in DIR/made, from the three files above.
    Subject make(const std::string& options, const std::string& password = "") {
        const std::vector<Entry> files = {{"text.txt", text_file()}, {"bin.dat", binary_file()}, {"tone.wav", wav_file()}};
        fs::create_directories("made");
        for (const Entry& f : files) spit("made/" + f.name, f.bytes);
        std::string command = "cd made && '" + kTool + "' rar create made.rar text.txt bin.dat tone.wav " + options;
        if (!password.empty()) command += " -p " + password;
        EXPECT_EQ(shell(command + " >/dev/null"), 0) << command;
        Subject s{options + (password.empty() ? "" : " -p " + password), slurp("made/made.rar"), password, files};
        fs::remove("made/made.rar");
        return s;
    }

    // Reads NAME out of the archive bytes through the public reader. A failure
    // hands out nothing; a success must be the entry's bytes.
    bool read_checked(const Subject& s, const std::string& copy_label, const Entry& entry, const std::string& password) {
        unsigned char* data = reinterpret_cast<unsigned char*>(1);
        uint32_t size = 12345;
        int ok = rar_extract(&data, &size, entry.name.c_str(), "copy.rar", password.empty() ? nullptr : password.c_str());
        if (!ok) {
            EXPECT_EQ(data, nullptr) << s.label << ", " << copy_label << ": " << entry.name;
            EXPECT_EQ(size, 0u) << s.label << ", " << copy_label << ": " << entry.name;
            return false;
        }
        bool right = data && std::string(reinterpret_cast<char*>(data), size) == entry.bytes;
        std::free(data);
        EXPECT_TRUE(right) << s.label << ", " << copy_label << ": " << entry.name
                           << " read as a success with other bytes";
        return right;
    }

    void check_copy(const Subject& s, const std::string& bytes, const std::string& copy_label,
                    const std::vector<const Entry*>& entries) {
        spit("copy.rar", bytes);
        for (const Entry* entry : entries) read_checked(s, copy_label, *entry, s.password);
    }

    // The tool writes through a temporary file: a failed extraction leaves
    // nothing under the output name, a successful one the entry's bytes.
    void check_tool(const Subject& s, const std::string& bytes, const std::string& copy_label, const Entry& entry) {
        spit("copy.rar", bytes);
        fs::remove("out.bin");
        std::string command = "'" + kTool + "' rar extract copy.rar " + entry.name + " -o out.bin";
        if (!s.password.empty()) command += " -p " + s.password;
        int code = shell(command + " >/dev/null 2>&1");
        if (code != 0) {
            EXPECT_FALSE(fs::exists("out.bin")) << s.label << ", " << copy_label << ": tool left out.bin";
            std::set<std::string> left;
            for (const auto& f : fs::directory_iterator("."))
                if (f.path().filename() != "made") left.insert(f.path().filename().string());
            EXPECT_EQ(left, std::set<std::string>{"copy.rar"}) << s.label << ", " << copy_label << ": tool left files";
        } else {
            EXPECT_EQ(slurp("out.bin"), entry.bytes) << s.label << ", " << copy_label << ": tool wrote other bytes";
        }
    }

    // Every truncation; then `flips` single-bit flips and `overwrites` 16-byte
    // overwrites at places drawn from a fixed seed. `cuts` > 0 takes that many
    // truncation lengths from the seed instead of every one.
    void campaign(const Subject& s, const std::vector<const Entry*>& entries, size_t cuts, int flips, int overwrites,
                  int tool_runs) {
        ASSERT_FALSE(s.bytes.empty());
        std::mt19937 rng(20261212);
        std::vector<std::pair<std::string, std::string>> copies;  // label, bytes
        const size_t n = s.bytes.size();
        if (cuts == 0) {
            for (size_t len = 0; len < n; ++len) copies.emplace_back("cut at " + std::to_string(len), s.bytes.substr(0, len));
        } else {
            for (size_t i = 0; i < cuts; ++i) {
                size_t len = rng() % n;
                copies.emplace_back("cut at " + std::to_string(len), s.bytes.substr(0, len));
            }
        }
        for (int i = 0; i < flips; ++i) {
            size_t at = rng() % n;
            int bit = int(rng() % 8);
            std::string b = s.bytes;
            b[at] = char(b[at] ^ (1 << bit));
            copies.emplace_back("bit " + std::to_string(bit) + " of byte " + std::to_string(at), b);
        }
        for (int i = 0; i < overwrites; ++i) {
            size_t at = rng() % n;
            std::string b = s.bytes;
            for (size_t j = at; j < at + 16 && j < n; ++j) b[j] = char(rng());
            copies.emplace_back("16 bytes at " + std::to_string(at), b);
        }
        for (const auto& copy : copies) check_copy(s, copy.second, copy.first, entries);
        // The tool's output file, at evenly spread copies.
        for (int i = 0; i < tool_runs && !copies.empty(); ++i) {
            const auto& copy = copies[size_t(i) * copies.size() / size_t(tool_runs)];
            check_tool(s, copy.second, copy.first, *entries[size_t(i) % entries.size()]);
        }
    }

    static std::vector<const Entry*> all(const Subject& s) {
        std::vector<const Entry*> out;
        for (const Entry& e : s.entries) out.push_back(&e);
        return out;
    }
};

TEST_F(DamageCampaign, ArchivesOfEveryModeFailOrGiveTheRightBytes) {
    const struct {
        const char* options;
        const char* password;
    } modes[] = {
        {"--store", ""},       {"-m1", ""},          {"-m3", ""},          {"-m5", ""},
        {"--solid", ""},       {"-m5 --solid", ""},  {"--multimedia", ""}, {"--multimedia=2 --solid", ""},
        {"--store", "s3cret"}, {"-m3", "s3cret"},    {"--solid", "s3cret"},
    };
    for (const auto& mode : modes) {
        Subject s = make(mode.options, mode.password);
        SCOPED_TRACE(s.label);
        spit("copy.rar", s.bytes);
        for (const Entry& e : s.entries) ASSERT_TRUE(read_checked(s, "intact", e, s.password)) << e.name;
        campaign(s, all(s), /*cuts=*/0, /*flips=*/160, /*overwrites=*/48, /*tool_runs=*/6);
    }
}

TEST_F(DamageCampaign, WrongPasswordsNeverSucceed) {
    for (const char* options : {"--store", "-m3", "--solid"}) {
        Subject s = make(options, "Rk4vN");
        SCOPED_TRACE(s.label);
        std::vector<std::string> wrong = {"rk4vn", "RK4VN", "Rk4v", "Rk4vNN", "Rk4vM", " Rk4vN", "Rk4vN ", "x", ""};
        std::mt19937 rng(7);
        for (int i = 0; i < 40; ++i) {
            std::string p;
            for (size_t n = 1 + rng() % 12; n > 0; --n) p += char('!' + rng() % 94);
            if (p != "Rk4vN") wrong.push_back(p);
        }
        spit("copy.rar", s.bytes);
        for (const Entry& e : s.entries) {
            ASSERT_TRUE(read_checked(s, "right password", e, "Rk4vN")) << e.name;
            for (const std::string& p : wrong)
                EXPECT_FALSE(read_checked(s, "password '" + p + "'", e, p)) << e.name << " opened with '" << p << "'";
        }
    }
}

TEST_F(DamageCampaign, SharedSampleArchivesFailOrGiveTheRightBytes) {
    const std::string folder = std::string(KORV_SHARED_DIR) + "/fixtures/rar";
    if (!fs::exists(folder + "/expected.json")) GTEST_SKIP() << "no shared fixtures at " << folder;
    std::map<std::string, Subject> subjects;
    for (const FixtureEntry& f : load_fixture_entries(folder + "/expected.json")) {
        if (f.directory || f.split) continue;
        Subject& s = subjects[f.archive];
        s.label = f.archive;
        s.password = f.password;
        if (s.bytes.empty()) s.bytes = slurp(folder + "/" + f.archive);
        s.entries.push_back({f.name, ""});
    }
    int checked = 0;
    for (auto& [archive, s] : subjects) {
        SCOPED_TRACE(archive);
        // What the reader gives for the intact archive is what a damaged copy
        // may give; entries it does not read intact are left out.
        spit("copy.rar", s.bytes);
        std::vector<Entry> readable;
        for (const Entry& e : s.entries) {
            unsigned char* data = nullptr;
            uint32_t size = 0;
            if (rar_extract(&data, &size, e.name.c_str(), "copy.rar", s.password.empty() ? nullptr : s.password.c_str())) {
                readable.push_back({e.name, std::string(reinterpret_cast<char*>(data), size)});
                std::free(data);
            }
        }
        if (readable.empty()) continue;
        s.entries = readable;
        // The first and the last entry: the last one makes a solid archive
        // decode everything before it.
        std::vector<const Entry*> wanted = {&s.entries.front()};
        if (s.entries.size() > 1) wanted.push_back(&s.entries.back());
        campaign(s, wanted, /*cuts=*/24, /*flips=*/24, /*overwrites=*/8, /*tool_runs=*/2);
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no sample archive was readable intact";
}

}  // namespace
