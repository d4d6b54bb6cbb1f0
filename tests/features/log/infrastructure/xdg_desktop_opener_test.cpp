/*
 * Runs XdgDesktopOpener against small shell scripts written into a temporary folder. Status zero
 * counts as success and passes the path through as one argument. Any other status gives a failure
 * message that names the program and its status. A program that does not exist throws a
 * system_error carrying ENOENT.
 */
#include "features/log/infrastructure/xdg_desktop_opener.h"

#include "support/async_test_support.h"
#include "support/temp_dir.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <system_error>

using orvane::log::XdgDesktopOpener;
using orvane::test::readFile;
using orvane::test::runAwaitable;
using orvane::test::TempDir;
using orvane::test::writeFile;
namespace fs = std::filesystem;

namespace {

class XdgDesktopOpenerTest : public ::testing::Test {
protected:
    // A stand-in for xdg-open that records its argument and ends with the given status.
    fs::path script(int status) {
        // The status is part of the file name, so scripts made for different statuses in one test
        // never overwrite each other.
        const auto path = tmp / ("opener-" + std::to_string(status));
        // The quoted "$1" and printf '%s' store a path containing a space as one argument with no
        // trailing newline, so the first test can compare the file exactly; "echo noise" makes the
        // program also write to its output.
        writeFile(path, "#!/bin/sh\nprintf '%s' \"$1\" > '" + (tmp / "argument").string() +
                            "'\necho noise\nexit " + std::to_string(status) + "\n");
        // Without the execute bit the script could not be started.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    boost::asio::io_context io;
    TempDir tmp;
};

TEST_F(XdgDesktopOpenerTest, SuccessWhenTheOpenerEndsWithStatusZero) {
    XdgDesktopOpener opener(script(0).string(), std::chrono::milliseconds(5));
    const auto outcome = runAwaitable(io, opener.open("/var/log/some file.log"));
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(readFile(tmp / "argument"), "/var/log/some file.log");
}

TEST_F(XdgDesktopOpenerTest, AnotherStatusIsAFailureWithAMessage) {
    const auto program = script(3).string();
    XdgDesktopOpener opener(program, std::chrono::milliseconds(5));
    const auto outcome = runAwaitable(io, opener.open(tmp.path()));
    EXPECT_FALSE(outcome.success);
    // The program's English comes after a French sentence.
    EXPECT_EQ(outcome.message, "Aucune application n'a pu l'ouvrir (" + program + " exited with status 3)");
}

TEST_F(XdgDesktopOpenerTest, AMissingProgramCannotBeStarted) {
    const auto program = (tmp / "no-such-opener").string();
    XdgDesktopOpener opener(program);
    try {
        runAwaitable(io, opener.open(tmp.path()));
        FAIL() << "started";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::error_code(ENOENT, std::generic_category()));
        EXPECT_EQ(std::string(e.what()), "Impossible de lancer " + program + ": " + e.code().message());
    }
}

} // namespace
