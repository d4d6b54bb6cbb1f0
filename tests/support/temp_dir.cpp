/*
 * A temporary folder with a random name that is removed on destruction, whole-file writing and
 * reading, and a wait until the file system's change time has moved past a file's.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace orvane::test {

TempDir::TempDir() {
    std::random_device rd;
    // create_directory returns false when the name is taken, so another random number is tried, up
    // to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("orvane-test-" + std::to_string(rd()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Gives the owner all rights on the top folder first, so its entries can still be removed
    // after a test took them away; errors go into ec, so the destructor does not throw on them.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    // Missing parent folders are made first.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // The stream is checked after the write, so a failed open and a failed write both throw.
    if (!out) {
        throw std::runtime_error("could not write " + path.string());
    }
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("could not read " + path.string());
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

namespace {

std::int64_t lastChangeOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "could not look at " + file.string());
    }
    // The ctime in nanoseconds: 2 s and 5 ns give 2000000005.
    return std::int64_t{info.st_ctim.tv_sec} * 1'000'000'000 + info.st_ctim.tv_nsec;
}

} // namespace

void waitForTheFileClockToPass(const std::filesystem::path& file) {
    const auto changed = lastChangeOf(file);
    const auto probe = file.parent_path() / ".clock-probe";
    for (;;) {
        // The probe is written in the same folder, so the same clock dates it; each round waits 1
        // ms until the probe's ctime is later than the file's.
        writeFile(probe, "");
        const bool passed = lastChangeOf(probe) > changed;
        std::filesystem::remove(probe);
        if (passed) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace orvane::test
