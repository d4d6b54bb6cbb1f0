/*
 * Runs a program to its end through a SpawnedProgram and copies its exit code and both outputs
 * into a ProgramRun, and splits text into lines.
 */
#include "support/program_run.h"

#include "support/spawned_program.h"

namespace orvane::test {

ProgramRun runProgram(const std::string& path, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, std::chrono::milliseconds timeout) {
    SpawnedProgram program(path, arguments, environment);
    ProgramRun run;
    run.exitCode = program.waitForExit(timeout);
    run.out = program.output();
    run.err = program.errorOutput();
    return run;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        // Moving start past the line end means text ending in "\n" gives no empty last line:
        // "a\nb\n" gives {"a", "b"}, "a\n\nb" keeps the empty middle line, and "" gives no lines.
        start = end + 1;
    }
    return lines;
}

} // namespace orvane::test
