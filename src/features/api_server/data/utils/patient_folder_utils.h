#pragma once
// Patient folder names: formed from the patient's id and names, read back into an id, and found by id
// inside a user folder. The names are part of the storage format: every version of the server must
// read what another wrote. All text is UTF-8.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::api {

class PatientFolderUtils {
public:
    // "<first> <last> patient_<id>", or "patient_<id>" when both names sanitise to nothing.
    static std::string formatPatientFolderName(const std::string& patientId, const std::string& firstName,
                                               const std::string& lastName);
    // Each of < > : " / \ | ? * becomes "_", each whitespace run one space, and the ends are trimmed.
    static std::string sanitizeFolderName(std::string_view name);
    // The text after the first " patient_" (not at the start), else after a leading "patient_"; else nothing.
    static std::optional<std::string> extractPatientIdFromFolderName(std::string_view folderName);
    // The first directory of the user folder, in listing order, whose name carries exactly this id.
    // NotFoundError "User folder not found" when the user folder is missing, "Patient folder not found: <id>"
    // when no directory matches.
    static std::filesystem::path findPatientFolderByUuid(const std::filesystem::path& userFolder,
                                                         const std::string& patientId);
    // The configured source folder, checked to be an existing directory. The program never creates it:
    // a folder on a disk or share that is not mounted must not be replaced by an empty one beneath the
    // mount point. StateError "Source folder not configured" when none is set (or an empty path),
    // "Source folder is missing: <path>" when no directory is there (plain state errors: the endpoints
    // answer them with their failure, never a 404).
    static std::filesystem::path existingSourceFolder(const std::optional<std::string>& configured);
    // The source folder joined with "user_" + id; nothing when the id contains "/" or NUL (it names no
    // folder).
    static std::optional<std::filesystem::path> userFolderPath(const std::filesystem::path& sourceFolder,
                                                               const std::string& userId);
    // Leading and trailing whitespace removed (the sanitising set plus U+0085).
    static std::string trimWhitespace(std::string_view text);

    // The hidden folder at the top of the source folder where uploads are staged while they arrive: on
    // the file system of the photographs, and out of the patient folders, which a rename moves.
    static constexpr const char* kStagingFolderName = ".orvane-staging";
    // The key under which a patient's folder is locked: a rename does not change it.
    static std::string patientLockKey(std::string_view userId, std::string_view patientId);

    // A file of a patient's sub-folder, as its path names it: "<source>/user_<user>/<patient folder>/
    // <sub-folder>/<file>".
    struct PatientFile {
        std::filesystem::path userFolder;
        std::string userId;
        std::string patientId;
        std::string patientFolderName;
        std::string subFolder;
        std::string fileName;
    };
    // Nothing when the path does not have that form.
    static std::optional<PatientFile> patientFileOf(const std::filesystem::path& path);
};

} // namespace orvane::api
