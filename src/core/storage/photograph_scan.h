#pragma once
// A walk over every folder of photographs as uploaded below a folder, at any depth (a loose one outside
// the patient folders, or one inside another, too), giving their photographs. Links are not followed:
// the walk stays inside the folder. It goes one entry per step, so that a caller on the app loop can
// hand the loop back between steps and stop at any of them. Fails as the standard directory iterators
// do when a folder cannot be read.
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::core::storage {

class PhotographScan {
public:
    explicit PhotographScan(const std::filesystem::path& root);

    // Whether every entry has been looked at.
    bool done() const;
    // Looks at the next entry: the photograph's path when it is one, else nothing. Only while not done().
    std::optional<std::string> step();

private:
    std::filesystem::recursive_directory_iterator walk_;
    // The folder of photographs being listed, while there is one.
    std::optional<std::filesystem::directory_iterator> photographs_;
};

} // namespace orvane::core::storage
