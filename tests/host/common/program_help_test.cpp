// Runs both programs with --version, --help and bad arguments, with no display and an empty home:
// these answers come before anything starts (no window, no server, no preferences read).
#include "core/services/version_service.h"
#include "support/program_run.h"
#include "support/spawned_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane::test;

namespace {

struct Program {
    std::string name;
    std::string path;
    // Texts only this program's help carries.
    std::vector<std::string> ownHelpTexts;
};

std::vector<Program> programs() {
    std::vector<Program> all = {
        {"orvane-serveurd", ORVANE_SERVEURD_PATH, {"--source-folder DIR", "--port N", "(default 32768)"}}};
#ifdef ORVANE_SERVEUR_PATH
    all.push_back(
        {"orvane-serveur", ORVANE_SERVEUR_PATH, {"port 32768", "autostart/orvane-serveur.desktop"}});
#endif
    return all;
}

// No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: the desktop program must answer without a window
// system (it aborts when Qt starts without one).
std::vector<std::string> environmentWithout(const TempDir& home) {
    std::vector<std::string> env = SpawnedProgram::inheritedEnvironment();
    env.push_back("HOME=" + home.path().string());
    return env;
}

TEST(ProgramHelpTest, VersionIsTheProjectVersionOnStandardOutput) {
    TempDir home;
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        ProgramRun run = runProgram(program.path, {"--version"}, environmentWithout(home));
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, program.name + " " + orvane::core::VersionService::create().version() + "\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(ProgramHelpTest, HelpNamesTheOptionsAndWherePreferencesAndLogsAreKept) {
    TempDir home;
    for (const Program& program : programs()) {
        for (const std::string option : {"--help", "-h"}) {
            SCOPED_TRACE(program.name + " " + option);
            ProgramRun run = runProgram(program.path, {option}, environmentWithout(home));
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out.rfind("usage: " + program.name + " ", 0), 0u) << run.out;
            std::vector<std::string> texts = {"--version", "--help", "Orvane/Orvane Serveur.conf",
                                              "Orvane/Orvane Serveur/logs/main.log"};
            texts.insert(texts.end(), program.ownHelpTexts.begin(), program.ownHelpTexts.end());
            for (const std::string& text : texts) {
                EXPECT_NE(run.out.find(text), std::string::npos) << text << " missing from\n" << run.out;
            }
        }
        // Nothing was started: no preferences or log folder appeared in the home folder.
        EXPECT_TRUE(std::filesystem::is_empty(home.path()));
    }
}

TEST(ProgramHelpTest, BadArgumentsGiveOneLineOfErrorAndTheUsageOnStandardErrorWithCode2) {
    TempDir home;
    const std::vector<std::vector<std::string>> cases = {{"--colour"}, {"photos"}, {"-v"}, {"--version=1"}};
    for (const Program& program : programs()) {
        for (const auto& arguments : cases) {
            SCOPED_TRACE(program.name + " " + arguments.front());
            ProgramRun run = runProgram(program.path, arguments, environmentWithout(home));
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(run.out, "");
            std::vector<std::string> lines = linesOf(run.err);
            ASSERT_EQ(lines.size(), 2u) << run.err;
            EXPECT_EQ(lines[0].rfind(program.name + ": ", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(arguments.front()), std::string::npos) << lines[0];
            EXPECT_EQ(lines[1].rfind("usage: " + program.name + " ", 0), 0u) << lines[1];
        }
    }
}

} // namespace
