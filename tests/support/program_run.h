#pragma once
// Runs a program to its end with the given arguments and environment (nothing else inherited), and
// keeps what it wrote to standard output and standard error, for tests of a program's command line
// (a SpawnedProgram waited for). A program still running after the time allowed is killed.
#include <chrono>
#include <string>
#include <vector>

namespace orvane::test {

struct ProgramRun {
    int exitCode = -1; // -1: killed, or still running after the time allowed
    std::string out;
    std::string err;
};

ProgramRun runProgram(const std::string& path, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The lines of a text, without their line ends (a last line without one included).
std::vector<std::string> linesOf(const std::string& text);

} // namespace orvane::test
