/*
 * Starts the opener program with posix_spawnp, with its standard input, output and error on
 * /dev/null. It then polls waitpid without blocking, pausing on a steady timer between checks
 * until the child ends. The child's exit is turned into a DesktopOpenOutcome, and only a failure
 * to spawn throws.
 */
#include "features/log/infrastructure/xdg_desktop_opener.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>

extern char** environ;

namespace orvane::log {

namespace {

// Owns the redirections handed to posix_spawn.
class SpawnFileActions {
public:
    SpawnFileActions() {
        posix_spawn_file_actions_init(&actions_);
        // Descriptors 0, 1 and 2 are reopened on /dev/null in the child, so it neither reads from
        // nor writes into the app's terminal or journal.
        posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

} // namespace

XdgDesktopOpener::XdgDesktopOpener(std::string program, std::chrono::milliseconds pollInterval)
    : program_(std::move(program)), pollInterval_(pollInterval) {}

boost::asio::awaitable<DesktopOpenOutcome> XdgDesktopOpener::open(const std::filesystem::path& path) {
    std::string program = program_;
    std::string argument = path.string();
    // posix_spawnp takes non-const char*, so the program and path are copied into locals whose
    // buffers outlive the call.
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int rc = 0;
    {
        SpawnFileActions actions;
        rc = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv, environ);
    }
    // The program's words and the platform's are English: a French sentence comes first.
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "Impossible de lancer " + program_);
    }

    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child is still running; the loop then waits pollInterval (50
        // ms by default) on the timer and asks again, leaving the app loop free between checks.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                co_return DesktopOpenOutcome{true, ""};
            }
            if (WIFEXITED(status)) {
                co_return DesktopOpenOutcome{false, "Aucune application n'a pu l'ouvrir (" + program_ +
                                                        " exited with status " +
                                                        std::to_string(WEXITSTATUS(status)) + ")"};
            }
            // A status that is not a normal exit can only be a child ended by a signal here,
            // because waitpid without WUNTRACED does not report stopped children.
            co_return DesktopOpenOutcome{false, "L'ouverture a été interrompue (" + program_ +
                                                    " was ended by signal " +
                                                    std::to_string(WTERMSIG(status)) + ")"};
        }
        // EINTR simply retries after the next wait. Any other waitpid error ends the wait with a
        // failed outcome instead of an exception.
        if (done < 0 && errno != EINTR) {
            const int error = errno;
            co_return DesktopOpenOutcome{false, "L'ouverture n'a pas pu être suivie (" +
                                                    std::system_category().message(error) + ")"};
        }
        timer.expires_after(pollInterval_);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

} // namespace orvane::log
