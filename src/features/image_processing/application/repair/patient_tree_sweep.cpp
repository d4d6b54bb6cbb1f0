/*
 * Walks a patient storage tree once and does two things. It removes old temporary files from the
 * staging folder and from each patient folder and its subfolders. It also lists old photographs in
 * each medias folder, paired with the edited copy when one exists. A visitor given to
 * PatientTreeWalk gathers counts, failures and found photographs into one result, then sorts the
 * photographs newest first. The cancel flag is checked before each file and through the walk's
 * stopped hook. Once the flag is seen, the result stays cancelled and holds what was gathered so
 * far.
 */
#include "features/image_processing/application/repair/patient_tree_sweep.h"

#include "core/fs/atomic_file.h"

#include "core/storage/patient_tree_walk.h"
#include "core/storage/storage_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace orvane::image_processing {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

using core::storage::StorageLayout;
using Folder = core::storage::WalkedFolder;

// Turns the stat modification time, seconds plus nanoseconds, into a system_clock point so it can
// be compared with the cut-offs in Options.
Clock::time_point modificationTime(const struct stat& info) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

class Sweep : public core::storage::PatientTreeWalk::Visitor {
public:
    Sweep(const PatientTreeSweep::Options& options, const std::atomic<bool>& cancel)
        : options_(options), cancel_(cancel) {}

    PatientTreeSweep::Result run(const fs::path& sourceFolder) {
        core::storage::PatientTreeWalk::run(sourceFolder, *this);
        // Newest first: the photographs stored just before a crash are the likeliest to be looked at.
        std::stable_sort(found_.begin(), found_.end(),
                         [](const Found& a, const Found& b) { return a.modified > b.modified; });
        for (Found& found : found_) {
            result_.photographs.push_back(std::move(found.photograph));
        }
        // Moves the result out, so each Sweep produces one result.
        return std::move(result_);
    }

private:
    struct Found {
        PatientTreeSweep::Photograph photograph;
        Clock::time_point modified;
    };

    // Latches: once the flag has been seen true, later calls report cancelled even if the flag is
    // cleared again.
    bool cancelled() {
        if (cancel_.load()) {
            result_.cancelled = true;
        }
        return result_.cancelled;
    }

    bool stopped() override { return cancelled(); }

    // Uploads cut off by a crash left their staged bytes here.
    void stagingFolder(const Folder& staging) override { removeTemporaries(staging); }

    void patientFolder(const core::storage::PatientTreeWalk::PatientFolder& patient) override {
        removeTemporaries(patient.folder);
        for (const Folder* folder : {patient.medias, patient.edited, patient.thumb, patient.preview}) {
            if (folder != nullptr) {
                removeTemporaries(*folder);
            }
        }
        if (patient.medias != nullptr) {
            listPhotographs(*patient.medias, patient.edited);
        }
    }

    void removeTemporaries(const Folder& folder) {
        for (const std::string& name : folder.names()) {
            if (cancelled()) {
                return;
            }
            struct stat info {};
            // A file is removed only when all four hold: its name marks it as temporary, it can
            // still be looked up, it is a regular file, and it was modified strictly before the
            // cut-off. Anything else is skipped silently.
            if (!PatientTreeSweep::isTemporaryFileName(name) || !folder.look(name, info) ||
                !S_ISREG(info.st_mode) || modificationTime(info) >= options_.removeTemporariesOlderThan) {
                continue;
            }
            if (folder.remove(name)) {
                ++result_.temporaryFilesRemoved;
            } else if (errno != ENOENT) {
                result_.removalFailures.push_back(folder.pathOf(name).string() + ": " + std::strerror(errno));
            }
        }
    }

    void listPhotographs(const Folder& medias, const Folder* edited) {
        for (const std::string& name : medias.names()) {
            if (cancelled()) {
                return;
            }
            struct stat info {};
            // Same filter as for temporaries, with the photograph name rule and the listing
            // cut-off.
            if (!StorageLayout::isPhotographFileName(name) || !medias.look(name, info) ||
                !S_ISREG(info.st_mode) || modificationTime(info) >= options_.listPhotographsOlderThan) {
                continue;
            }
            const std::string mediaPath = medias.pathOf(name).string();
            struct stat editedInfo {};
            // The edited copy is looked up under the same name and counts only as a regular file.
            const bool hasEdited =
                edited != nullptr && edited->look(name, editedInfo) && S_ISREG(editedInfo.st_mode);
            // Without an edited copy, the media path fills both fields of the photograph.
            found_.push_back(
                {{mediaPath, hasEdited ? edited->pathOf(name).string() : mediaPath}, modificationTime(info)});
        }
    }

    const PatientTreeSweep::Options& options_;
    const std::atomic<bool>& cancel_;
    PatientTreeSweep::Result result_;
    std::vector<Found> found_;
};

} // namespace

PatientTreeSweep::Result PatientTreeSweep::run(const fs::path& sourceFolder, const Options& options,
                                               const std::atomic<bool>& cancel) {
    return Sweep(options, cancel).run(sourceFolder);
}

bool PatientTreeSweep::isTemporaryFileName(std::string_view name) {
    return core::isTemporaryFileName(name);
}

} // namespace orvane::image_processing
