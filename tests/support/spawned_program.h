#pragma once
// A program started by a test with its standard output and standard error piped back. Both pipes are
// read whenever the test waits, so that a program writing much never blocks on a full pipe; lines of
// the output can be taken while the program runs, or everything kept until it ends. A program still
// running when this object goes is killed.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvane::test {

class SpawnedProgram {
public:
    // Starts `path` with `arguments` and exactly `environment` (nothing else inherited). Throws
    // std::runtime_error when it cannot be started.
    SpawnedProgram(const std::string& path, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment);
    ~SpawnedProgram();
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    // The next line of standard output without its line end, once it has arrived; when the program
    // ends or the time is up first, what is left of the output (often "").
    std::string readLine(std::chrono::milliseconds timeout);
    void signal(int number);
    // Waits for the program to end, reading both pipes meanwhile. Its exit code, or -1 when it did not
    // exit normally within `timeout` (killed by a signal, or still running).
    int waitForExit(std::chrono::milliseconds timeout);

    // Standard output not taken by readLine yet, and all of standard error, read so far.
    const std::string& output() const { return out_.text; }
    const std::string& errorOutput() const { return err_.text; }

    // What the test process passes on to the programs it starts: the sanitizers' settings and PATH.
    static std::vector<std::string> inheritedEnvironment();

private:
    struct Pipe {
        int fd = -1;
        std::string text;
    };

    // Reads what arrives on either pipe within `waitMs`.
    void pump(int waitMs);
    // Reads what the pipes still hold, without waiting (the program has ended).
    void drain();
    bool exitedNow();

    pid_t pid_ = -1;
    Pipe out_;
    Pipe err_;
    int status_ = 0;
    bool exited_ = false;
};

} // namespace orvane::test
