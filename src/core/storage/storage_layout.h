#pragma once
// The folder tree of the photographs under the source folder: the one place that knows its names.
//
//   <source folder>/
//     .orvane-staging/                 uploads while their bodies arrive
//     user_<user id>/
//       <first> <last> patient_<id>/   a patient folder ("patient_<id>" without names)
//         _patient_info.json           the patient's names
//         medias/<name>.jpg            photographs as uploaded
//         edited/<name>.jpg            their edited versions, under the same names
//         thumb/<name>_thumb.jpg       derived images, named after the photograph
//         preview/<name>_preview.jpg
//
// The names are part of the storage format: every version of the server must read what another wrote.
// Patient folders themselves are made by the patient repository only; their sub-folders are made here,
// the last level only, so that nothing ever makes a patient folder again below which a sub-folder is
// wanted. All text is UTF-8.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane::core::storage {

// The sub-folders of a patient folder.
enum class SubFolder { medias, edited, thumb, preview };

class StorageLayout {
public:
    // ---- Source folder

    // The configured source folder, checked to be an existing directory. The program never creates it:
    // a folder on a disk or share that is not mounted must not be replaced by an empty one beneath the
    // mount point. StateError "Source folder not configured" when none is set (or an empty path),
    // "Source folder is missing: <path>" when no directory is there (plain state errors: the endpoints
    // answer them with their failure, never a 404).
    static std::filesystem::path existingSourceFolder(const std::optional<std::string>& configured);
    // The hidden folder at the top of the source folder where uploads are staged while they arrive: on
    // the file system of the photographs, and out of the patient folders, which a rename moves.
    static constexpr const char* kStagingFolderName = ".orvane-staging";
    static std::filesystem::path stagingFolderOf(const std::filesystem::path& sourceFolder);
    // Makes the staging folder of a source folder that exists, the last level only (a source folder
    // that is not there is never made). True when it was made here; `error` says why it could not be.
    static bool makeStagingFolder(const std::filesystem::path& sourceFolder, std::error_code& error);

    // ---- User folders

    // The name of a user's folder: the prefix, then the id as it is.
    static std::string userFolderName(std::string_view userId);
    // The id a user folder's name carries; nothing for a name without the prefix.
    static std::optional<std::string> userIdOfFolderName(std::string_view folderName);
    // The source folder joined with the user folder's name; nothing when the id contains "/" or NUL (it
    // names no folder).
    static std::optional<std::filesystem::path> userFolderPath(const std::filesystem::path& sourceFolder,
                                                               const std::string& userId);
    // The ids of the source folder's user folders (a link to a folder counts), in listing order. Fails
    // as directory_iterator does when the source folder cannot be listed.
    static std::vector<std::string> userIdsIn(const std::filesystem::path& sourceFolder);

    // ---- Patient folders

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
    // The names of the user folder's patient folders (directories, links to one included, whose name
    // carries an id), in listing order. Fails as directory_iterator does when the folder cannot be listed.
    static std::vector<std::string> patientFolderNamesIn(const std::filesystem::path& userFolder);
    // Leading and trailing whitespace removed (the sanitising set plus U+0085).
    static std::string trimWhitespace(std::string_view text);
    // The file in a patient folder that holds the patient's names.
    static constexpr const char* kPatientInfoFileName = "_patient_info.json";
    // The key under which a patient's folder is locked: a rename does not change it.
    static std::string patientLockKey(std::string_view userId, std::string_view patientId);

    // ---- Sub-folders of a patient folder

    static std::string_view subFolderName(SubFolder which);
    // The sub-folder's path; nothing is looked at on disk.
    static std::filesystem::path subFolderOf(const std::filesystem::path& patientFolder, SubFolder which);
    // Makes the sub-folder of a patient folder that exists, the last level only: when the patient folder
    // has gone (renamed, deleted, a source folder not mounted), this fails as create_directory does and
    // makes nothing. True when it was made here, false when it was there already.
    static bool makeSubFolder(const std::filesystem::path& patientFolder, SubFolder which);

    // A file of a patient's sub-folder, as its path names it: "<source>/<user folder>/<patient folder>/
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

    // ---- Photographs and their derived images

    // Whether a file name is that of a photograph: its extension (from the last "." on; a name whose
    // only "." is its first character has none) is ".jpg" or ".jpeg" in any letter case.
    static bool isPhotographFileName(std::string_view fileName);
    // The extension a photograph stored without one gets.
    static std::string_view storedPhotographExtension();
    // Whether a folder's name is that of the folder of photographs as uploaded (exact case).
    static bool isMediaFolderName(std::string_view folderName);
    // "IMG_1.JPG" gives "IMG_1_thumb.JPG": the suffix goes before the extension, which is kept as it is
    // (the extension runs from the last "." of the last component; a leading "." starts none).
    static std::string thumbnailFileName(std::string_view name);
    static std::string previewFileName(std::string_view name);
    // The folder that holds a photograph's sub-folder (its patient folder): ".../<patient>/medias/x.jpg"
    // (or ".../<patient>/edited/x.jpg") gives ".../<patient>". Text only, nothing is looked at on disk.
    static std::string patientFolderOfPhotograph(std::string_view photographPath);
    // ".../<patient>/medias/x.jpg" (or ".../<patient>/edited/x.jpg") gives ".../<patient>/thumb/x_thumb.jpg".
    static std::string thumbnailPathOf(std::string_view photographPath);
    static std::string previewPathOf(std::string_view photographPath);
};

} // namespace orvane::core::storage
