// Work run in a child process: its answer or failure text comes back whole,
// and a child that crashes, hangs, eats memory or ends without a word
// becomes a reason for the caller, who goes on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/sanitized_build.h"
#include "tools/import/child_run.h"

namespace {

TEST(ChildRun, AnswersAndFailureTextsComeBackWhole) {
    std::string big(3 << 20, '\0');  // far more than a pipe holds at once
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 4096);
    std::string answer;
    EXPECT_EQ(run_in_child({10, 4096}, [&](std::string& out) { return out = big, true; }, answer), ChildOutcome::Done);
    EXPECT_TRUE(answer == big) << "an answer of " << answer.size() << " bytes";
    EXPECT_EQ(run_in_child({10, 4096}, [](std::string& out) { return out.clear(), true; }, answer), ChildOutcome::Done);
    EXPECT_EQ(answer, "");
    EXPECT_EQ(run_in_child({10, 4096}, [](std::string& out) { return out = "cannot read x: no", false; }, answer),
              ChildOutcome::Failed);
    EXPECT_EQ(answer, "cannot read x: no");
}

TEST(ChildRun, AChildThatGivesNoAnswerBecomesAReason) {
    struct Case {
        const char* what;
        ChildLimits limits;
        std::function<bool(std::string&)> work;
        std::string reason;
    } cases[] = {
        {"an assertion", {10, 4096}, [](std::string&) -> bool { std::abort(); }, "crashed (signal 6)"},
        {"a loop", {1, 4096},
         [](std::string&) -> bool {
             for (;;) pause();
         },
         "took longer than 1 s"},
        {"memory without end", {30, 256},
         [](std::string&) -> bool {
             std::vector<char*> blocks;
             for (;;) {
                 blocks.push_back(static_cast<char*>(std::malloc(16 << 20)));
                 if (blocks.back()) std::memset(blocks.back(), 1, 16 << 20);
             }
         },
         "needed more than 256 MB"},
        {"an exit without a word", {10, 4096}, [](std::string&) -> bool { _exit(3); },
         "stopped without an answer (exit status 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string answer = "left over";
        EXPECT_EQ(run_in_child(c.limits, c.work, answer), ChildOutcome::Died);
        EXPECT_EQ(answer, c.reason);
    }
}

TEST(ChildRun, ACrashNamesItsSignal) {
    std::string answer;
    EXPECT_EQ(run_in_child({10, 4096},
                           [](std::string&) -> bool {
                               volatile int* nowhere = nullptr;
                               *nowhere = 1;
                               return true;
                           },
                           answer),
              ChildOutcome::Died);
    // AddressSanitizer takes the signal itself, reports and exits with 1.
    EXPECT_EQ(answer, kSanitizedBuild ? "stopped without an answer (exit status 1)" : "crashed (signal 11)");
}

}  // namespace
