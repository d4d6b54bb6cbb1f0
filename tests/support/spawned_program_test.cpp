// The test processes' way of running a program: exit codes and both outputs whole, lines taken while
// the program runs, and a program that writes much on one stream never blocks the other.
#include "support/spawned_program.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

SpawnedProgram shell(const std::string& script) {
    return {"/bin/sh", {"-c", script}, {"PATH=/usr/bin:/bin"}};
}

TEST(SpawnedProgramTest, WaitingForTheEndGivesTheExitCodeAndBothOutputsWhole) {
    struct Case {
        std::string script;
        std::chrono::milliseconds timeout;
        int exitCode;
        std::size_t outSize;
        std::size_t errSize;
    };
    const std::vector<Case> cases = {
        {"echo out; echo error >&2; exit 3", 10s, 3, 4, 6},
        // More than a pipe holds on each stream, written one after the other.
        {"head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2", 10s, 0, 300000, 200000},
        {"head -c 200000 /dev/zero >&2; head -c 300000 /dev/zero", 10s, 0, 300000, 200000},
        // Still running when the time is up.
        {"echo started; exec sleep 30", 500ms, -1, 8, 0},
        {"kill -TERM $$", 10s, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto program = shell(c.script);
        EXPECT_EQ(program.waitForExit(c.timeout), c.exitCode);
        EXPECT_EQ(program.output().size(), c.outSize);
        EXPECT_EQ(program.errorOutput().size(), c.errSize);
    }
}

TEST(SpawnedProgramTest, LinesAreTakenWhileTheProgramRunsWhateverItWritesOnStandardError) {
    // The second line only comes once the test has sent a signal: it is read from a running program.
    auto program = shell("trap 'echo second; exit 0' USR1; head -c 300000 /dev/zero >&2; printf 'first\\n'; "
                         "while true; do sleep 0.05; done");
    EXPECT_EQ(program.readLine(10s), "first");
    program.signal(SIGUSR1);
    EXPECT_EQ(program.readLine(10s), "second");
    EXPECT_EQ(program.waitForExit(10s), 0);
    EXPECT_EQ(program.readLine(100ms), "");
    EXPECT_EQ(program.errorOutput().size(), 300000u);

    auto partial = shell("printf 'a\\nb\\nlast without end'");
    EXPECT_EQ(partial.readLine(10s), "a");
    EXPECT_EQ(partial.readLine(10s), "b");
    EXPECT_EQ(partial.readLine(10s), "last without end");
    EXPECT_EQ(partial.readLine(100ms), "");
}

} // namespace
