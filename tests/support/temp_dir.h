#pragma once
// A fresh folder under the system temporary folder, removed with everything inside when destroyed.
#include <filesystem>
#include <string>

namespace orvane::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& content);
std::string readFile(const std::filesystem::path& path);

// Waits until the file system's clock has passed the last change of `file` (its ctime): a change made
// afterwards is dated after it. The kernel dates files by a clock that moves in steps of a few
// milliseconds, so two changes in a row may carry one date.
void waitForTheFileClockToPass(const std::filesystem::path& file);

} // namespace orvane::test
