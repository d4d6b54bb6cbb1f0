#pragma once
// One pass over the patient folders of a source folder, made after a crash: removes the hidden
// temporary files that interrupted writes left behind and lists the photographs as uploaded. It keeps
// to the storage layout (the hidden staging folder of uploads, the user folders, their patient folders
// and each patient folder's sub-folders), never follows a link, and touches nothing else.
// Blocking file-system work: run it on a worker, never on the app loop.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::image_processing {

class PatientTreeSweep {
public:
    struct Options {
        // Temporary files last written before this are left over from a crash and removed; younger
        // ones may belong to a write still under way and are kept.
        std::chrono::system_clock::time_point removeTemporariesOlderThan;
        // Photographs written at or after this are not listed: they arrived after the sweep began,
        // and the upload that wrote them makes their derived images itself.
        std::chrono::system_clock::time_point listPhotographsOlderThan;
    };

    struct Photograph {
        // The photograph as uploaded.
        std::string mediaPath;
        // What the derived images are made from: the edited version when there is one (as after an
        // edited upload), else the photograph as uploaded. Both give the same derived image paths.
        std::string sourcePath;
    };

    struct Result {
        std::int64_t temporaryFilesRemoved = 0;
        // "<path>: <reason>" for each temporary file that could not be removed.
        std::vector<std::string> removalFailures;
        std::vector<Photograph> photographs;
        bool cancelled = false;
    };

    // Sweeps `sourceFolder`; stops early (with `cancelled` set) once `cancel` is found true, which is
    // read before each entry. A source folder that cannot be opened gives an empty result.
    static Result run(const std::filesystem::path& sourceFolder, const Options& options,
                      const std::atomic<bool>& cancel);

    // Whether a file name is a temporary name of this program's crash-safe writes (today's and the
    // earlier form); other hidden ".tmp" files belong to someone else and are left alone.
    static bool isTemporaryFileName(std::string_view name);
};

} // namespace orvane::image_processing
