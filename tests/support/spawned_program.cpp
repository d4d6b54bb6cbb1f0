/*
 * Starts a program with posix_spawn, its standard output and standard error on two pipes, and
 * reads them while a test waits. pump polls both pipes once and appends what arrives to each
 * Pipe's text, closing a pipe at its end. readLine and waitForExit call pump in a loop until their
 * condition or deadline, then drain takes what is left once the program has ended. exitedNow reaps
 * the child with waitpid once and keeps its status, so later calls and the destructor do not wait
 * on it again.
 */
#include "support/spawned_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace orvane::test {

namespace {

// A pipe whose ends are closed in every program the process starts (tests run several at once):
// only the copies made onto the child's standard streams reach it.
void openPipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
}

// The pointers point into `texts`, which must outlive them and stay unchanged; the closing null
// pointer is the end marker that argv and envp need.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

SpawnedProgram::SpawnedProgram(const std::string& path, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment) {
    int out[2];
    int err[2];
    openPipe(out);
    try {
        openPipe(err);
    } catch (...) {
        close(out[0]);
        close(out[1]);
        throw;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the write ends become descriptors 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<std::string> argvText = arguments;
    // The program's argv[0] is its path, followed by the given arguments.
    argvText.insert(argvText.begin(), path);
    std::vector<std::string> envText = environment;
    auto argv = pointersTo(argvText);
    auto envp = pointersTo(envText);
    const int spawnError = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends, so its read ends see the end of the stream once every
    // holder of the write ends has finished.
    close(out[1]);
    close(err[1]);
    out_.fd = out[0];
    err_.fd = err[0];
    if (spawnError != 0) {
        pid_ = -1;
        close(out_.fd);
        close(err_.fd);
        throw std::runtime_error("could not start " + path);
    }
}

SpawnedProgram::~SpawnedProgram() {
    // A program still running is killed and then reaped, so that no zombie process remains.
    if (!exitedNow()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (Pipe* pipe : {&out_, &err_}) {
        if (pipe->fd >= 0) {
            close(pipe->fd);
        }
    }
}

std::string SpawnedProgram::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // pump waits at most 50 ms per round, so the deadline is checked often while no full line has
    // arrived.
    while (out_.text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pump(50);
        // Once the program has ended no new line can come, so what is left is read and the loop
        // stops.
        if (exitedNow()) {
            drain();
            break;
        }
    }
    const auto end = out_.text.find('\n');
    std::string line = out_.text.substr(0, end);
    // Without a line end, all the remaining text is returned and cleared: "last without end", then
    // "" on the next call.
    out_.text.erase(0, end == std::string::npos ? out_.text.size() : end + 1);
    return line;
}

void SpawnedProgram::signal(int number) {
    kill(pid_, number);
}

int SpawnedProgram::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reading while waiting keeps the program from blocking on a full pipe, which would keep it
    // from ever exiting.
    while (!exitedNow() && std::chrono::steady_clock::now() < deadline) {
        pump(20);
    }
    drain();
    if (!exited_) {
        return -1;
    }
    // A program ended by a signal gives -1 too, as with "kill -TERM $$".
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::vector<std::string> SpawnedProgram::inheritedEnvironment() {
    std::vector<std::string> passed;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // rfind at position 0 tests only whether the entry starts with the prefix.
        if (entry.rfind("ASAN_", 0) == 0 || entry.rfind("UBSAN_", 0) == 0 || entry.rfind("PATH=", 0) == 0) {
            passed.push_back(std::move(entry));
        }
    }
    return passed;
}

void SpawnedProgram::pump(int waitMs) {
    pollfd fds[2] = {{out_.fd, POLLIN, 0}, {err_.fd, POLLIN, 0}};
    Pipe* pipes[2] = {&out_, &err_};
    // A timeout (0) or a failed poll (-1) reads nothing this round.
    if (poll(fds, 2, waitMs) <= 0) {
        return;
    }
    for (int i = 0; i < 2; ++i) {
        // A closed pipe's fd is -1, which poll ignores; POLLHUP and POLLERR also lead to a read,
        // which then returns 0 or fails and closes the pipe.
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char chunk[4096];
        // One read of at most 4096 bytes per ready pipe per call; more data waits for the next
        // pump.
        const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
        if (n > 0) {
            pipes[i]->text.append(chunk, static_cast<std::size_t>(n));
        } else {
            // The end of the stream (or a failed read): this pipe gives nothing more.
            close(pipes[i]->fd);
            pipes[i]->fd = -1;
        }
    }
}

void SpawnedProgram::drain() {
    // Once the program has ended, all it wrote is in the pipes; a program it started may still hold
    // them open, so stop as soon as a look finds nothing new rather than wait for their end.
    auto progress = [this] {
        // Each byte read and each pipe closed raises the count, so an equal count after a pump
        // means it found nothing.
        return out_.text.size() + err_.text.size() + (out_.fd < 0) + (err_.fd < 0);
    };
    for (auto before = progress(); out_.fd >= 0 || err_.fd >= 0; before = progress()) {
        pump(0);
        if (progress() == before) {
            return;
        }
    }
}

bool SpawnedProgram::exitedNow() {
    // WNOHANG makes waitpid return at once; after the child is reaped it is not asked again, and
    // the kept status stays valid.
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
        exited_ = true;
    }
    return exited_;
}

} // namespace orvane::test
