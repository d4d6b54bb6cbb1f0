// End-to-end: runs the real orvane-serveur program (offscreen) with its own home folder and ends it
// the way a log-out or a service manager does, with SIGTERM.
#include "support/spawned_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

#ifdef ORVANE_SERVEUR_PATH

std::vector<std::string> environmentIn(const TempDir& home) {
    std::vector<std::string> env = SpawnedProgram::inheritedEnvironment();
    env.push_back("HOME=" + home.path().string());
    env.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    env.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    env.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
}

TEST(OrvaneServeurTest, SigtermEndsTheProgramCleanlyWithItsLogWritten) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TempDir home;
        SpawnedProgram program(ORVANE_SERVEUR_PATH, {}, environmentIn(home));
        // The start-at-login entry is written during start-up, once the services are made.
        const auto autostart = home / ".config" / "autostart" / "orvane-serveur.desktop";
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!std::filesystem::exists(autostart) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_TRUE(std::filesystem::exists(autostart)) << program.errorOutput();

        program.signal(signal);
        EXPECT_EQ(program.waitForExit(30s), 0) << program.errorOutput();
        const auto log = home / ".local/share" / "Orvane" / "Orvane Serveur" / "logs" / "main.log";
        ASSERT_TRUE(std::filesystem::exists(log));
        EXPECT_GT(std::filesystem::file_size(log), 0u);
    }
}

#endif

} // namespace
