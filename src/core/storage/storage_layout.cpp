#include "core/storage/storage_layout.h"

#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/fs/safe_paths.h"
#include "core/text/ascii.h"

#include <system_error>

namespace orvane::core::storage {

namespace {

namespace fs = std::filesystem;

// What a user's folder name starts with; the user id follows.
constexpr std::string_view kUserFolderPrefix = "user_";
// What stands before the id in a patient folder's name: after the names and a space, or at the start.
constexpr std::string_view kPatientIdMarker = "patient_";
constexpr std::string_view kNamedPatientIdMarker = " patient_";
// What a derived image's name adds before its photograph's extension.
constexpr std::string_view kThumbnailSuffix = "_thumb";
constexpr std::string_view kPreviewSuffix = "_preview";
constexpr std::string_view kStoredPhotographExtension = ".jpg";

// One decoded code point and the bytes it took. Invalid bytes stand for themselves (never whitespace).
struct CodePoint {
    char32_t value;
    std::string_view bytes;
};

std::vector<CodePoint> decode(std::string_view text) {
    std::vector<CodePoint> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        bool valid = length > 0 && i + length <= text.size();
        char32_t value = length == 1   ? lead
                         : length == 2 ? (lead & 0x1F)
                         : length == 3 ? (lead & 0x0F)
                                       : (lead & 0x07);
        for (std::size_t k = 1; valid && k < length; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                valid = false;
            }
            value = (value << 6) | (c & 0x3F);
        }
        if (!valid) {
            out.push_back({0xFFFFFFFF, text.substr(i, 1)});
            ++i;
            continue;
        }
        out.push_back({value, text.substr(i, length)});
        i += length;
    }
    return out;
}

bool isFolderWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

bool isTrimmed(char32_t c) {
    return isFolderWhitespace(c) || c == 0x85;
}

bool isReplaced(char32_t c) {
    switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

// `path` without its trailing separators (a lone "/" stays).
std::string_view withoutTrailingSeparators(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// The last component of a path ("a/b.jpg" gives "b.jpg"; trailing separators are ignored).
std::string_view lastComponent(std::string_view path) {
    const auto trimmed = withoutTrailingSeparators(path);
    const auto slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

// The folder holding a path: "." when there is none, "/" for a top-level entry.
std::string parentFolder(std::string_view path) {
    const auto trimmed = withoutTrailingSeparators(path);
    const auto slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return std::string(withoutTrailingSeparators(trimmed.substr(0, slash)));
}

std::string joinPath(const std::string& folder, std::string_view name) {
    std::string joined = folder;
    if (!joined.empty() && joined.back() != '/') {
        joined += '/';
    }
    joined += name;
    return joined;
}

// A name with "suffix" put before its extension. The extension runs from the last "." of the last
// component; a "." that is the component's first character starts no extension (".hidden").
std::string withSuffix(std::string_view name, std::string_view suffix) {
    const auto file = lastComponent(name);
    const auto dot = file.rfind('.');
    const auto extension = dot == std::string_view::npos || dot == 0 || file == ".." ? file.size() : dot;
    // Built in one piece: the thumbnail of every request of a grid is named here.
    std::string named;
    named.reserve(file.size() + suffix.size());
    named.append(file.substr(0, extension)).append(suffix).append(file.substr(extension));
    return named;
}

std::string derivedPath(std::string_view photographPath, SubFolder folder, std::string_view suffix) {
    return joinPath(joinPath(StorageLayout::patientFolderOfPhotograph(photographPath),
                             StorageLayout::subFolderName(folder)),
                    withSuffix(lastComponent(photographPath), suffix));
}

} // namespace

// ---- Source folder

fs::path StorageLayout::existingSourceFolder(const std::optional<std::string>& configured) {
    // An empty path would resolve against the working folder, which is no source folder at all.
    if (!configured || configured->empty()) {
        throw StateError("Source folder not configured");
    }
    fs::path folder(*configured);
    if (!fs::is_directory(folder)) {
        throw StateError("Source folder is missing: " + *configured);
    }
    return folder;
}

fs::path StorageLayout::stagingFolderOf(const fs::path& sourceFolder) {
    return sourceFolder / kStagingFolderName;
}

bool StorageLayout::makeStagingFolder(const fs::path& sourceFolder, std::error_code& error) {
    return fs::create_directory(stagingFolderOf(sourceFolder), error);
}

// ---- User folders

std::string StorageLayout::userFolderName(std::string_view userId) {
    std::string name(kUserFolderPrefix);
    name += userId;
    return name;
}

std::optional<std::string> StorageLayout::userIdOfFolderName(std::string_view folderName) {
    if (!folderName.starts_with(kUserFolderPrefix)) {
        return std::nullopt;
    }
    return std::string(folderName.substr(kUserFolderPrefix.size()));
}

std::optional<fs::path> StorageLayout::userFolderPath(const fs::path& sourceFolder,
                                                      const std::string& userId) {
    return rootedChild(sourceFolder, userFolderName(userId));
}

std::vector<std::string> StorageLayout::userIdsIn(const fs::path& sourceFolder) {
    std::vector<std::string> ids;
    for (const fs::directory_entry& entry : fs::directory_iterator(sourceFolder)) {
        auto id = userIdOfFolderName(entry.path().filename().string());
        // is_directory follows a symbolic link, so a link to a folder counts as one.
        std::error_code ignored;
        if (id && fs::is_directory(entry.path(), ignored)) {
            ids.push_back(std::move(*id));
        }
    }
    return ids;
}

// ---- Patient folders

std::string StorageLayout::trimWhitespace(std::string_view text) {
    auto points = decode(text);
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && isTrimmed(points[begin].value)) {
        ++begin;
    }
    while (end > begin && isTrimmed(points[end - 1].value)) {
        --end;
    }
    std::string out;
    for (std::size_t i = begin; i < end; ++i) {
        out += points[i].bytes;
    }
    return out;
}

std::string StorageLayout::sanitizeFolderName(std::string_view name) {
    std::string collapsed;
    collapsed.reserve(name.size());
    bool inWhitespace = false;
    for (const auto& point : decode(name)) {
        if (isFolderWhitespace(point.value)) {
            if (!inWhitespace) {
                collapsed += ' ';
            }
            inWhitespace = true;
            continue;
        }
        inWhitespace = false;
        if (isReplaced(point.value)) {
            collapsed += '_';
        } else {
            collapsed += point.bytes;
        }
    }
    return trimWhitespace(collapsed);
}

std::string StorageLayout::formatPatientFolderName(const std::string& patientId, const std::string& firstName,
                                                   const std::string& lastName) {
    std::string names = trimWhitespace(sanitizeFolderName(firstName) + " " + sanitizeFolderName(lastName));
    std::string folder =
        names.empty() ? std::string(kPatientIdMarker) : names + std::string(kNamedPatientIdMarker);
    folder += patientId;
    return folder;
}

std::optional<std::string> StorageLayout::extractPatientIdFromFolderName(std::string_view folderName) {
    // After the names the marker follows a space; only the first such place counts.
    auto position = folderName.find(kNamedPatientIdMarker);
    if (position != std::string_view::npos && position > 0) {
        return std::string(folderName.substr(position + kNamedPatientIdMarker.size()));
    }
    if (folderName.starts_with(kPatientIdMarker)) {
        return std::string(folderName.substr(kPatientIdMarker.size()));
    }
    return std::nullopt;
}

fs::path StorageLayout::findPatientFolderByUuid(const fs::path& userFolder, const std::string& patientId) {
    if (!fs::is_directory(userFolder)) {
        throw NotFoundError(NotFoundError::Missing::userFolder, "User folder not found");
    }
    for (const auto& entry : fs::directory_iterator(userFolder)) {
        // is_directory follows links: a link to a directory counts as a directory.
        std::error_code ec;
        if (!entry.is_directory(ec)) {
            continue;
        }
        auto id = extractPatientIdFromFolderName(entry.path().filename().string());
        if (id && *id == patientId) {
            return userFolder / entry.path().filename();
        }
    }
    throw NotFoundError(NotFoundError::Missing::patient, "Patient folder not found: " + patientId);
}

std::vector<std::string> StorageLayout::patientFolderNamesIn(const fs::path& userFolder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(userFolder)) {
        std::error_code ec;
        auto name = entry.path().filename().string();
        // is_directory follows links: a link to a directory is a patient folder too.
        if (entry.is_directory(ec) && extractPatientIdFromFolderName(name)) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

std::string StorageLayout::patientLockKey(std::string_view userId, std::string_view patientId) {
    // Ids holding NUL name no folder: two pairs that read as one key lock nothing real.
    std::string key;
    key.reserve(userId.size() + patientId.size() + 1);
    key.append(userId).append(1, '\0').append(patientId);
    return key;
}

// ---- Sub-folders of a patient folder

std::string_view StorageLayout::subFolderName(SubFolder which) {
    switch (which) {
    case SubFolder::medias:
        return "medias";
    case SubFolder::edited:
        return "edited";
    case SubFolder::thumb:
        return "thumb";
    case SubFolder::preview:
        return "preview";
    }
    throw ArgumentError("Unknown patient sub-folder");
}

fs::path StorageLayout::subFolderOf(const fs::path& patientFolder, SubFolder which) {
    return patientFolder / subFolderName(which);
}

bool StorageLayout::makeSubFolder(const fs::path& patientFolder, SubFolder which) {
    // create_directory makes no parent: a patient folder that has gone is never made again here.
    return fs::create_directory(subFolderOf(patientFolder, which));
}

std::optional<StorageLayout::PatientFile> StorageLayout::patientFileOf(const fs::path& path) {
    auto subFolder = path.parent_path();
    auto patientFolder = subFolder.parent_path();
    auto userFolder = patientFolder.parent_path();
    auto userId = userIdOfFolderName(userFolder.filename().string());
    auto patientId = extractPatientIdFromFolderName(patientFolder.filename().string());
    if (!patientId || !userId || path.filename().empty() || subFolder.filename().empty()) {
        return std::nullopt;
    }
    return PatientFile{userFolder,
                       std::move(*userId),
                       std::move(*patientId),
                       patientFolder.filename().string(),
                       subFolder.filename().string(),
                       path.filename().string()};
}

// ---- Photographs and their derived images

bool StorageLayout::isPhotographFileName(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const auto extension = fileName.substr(dot);
    return equalsIgnoreCase(extension, kStoredPhotographExtension) || equalsIgnoreCase(extension, ".jpeg");
}

std::string_view StorageLayout::storedPhotographExtension() {
    return kStoredPhotographExtension;
}

bool StorageLayout::isMediaFolderName(std::string_view folderName) {
    return folderName == subFolderName(SubFolder::medias);
}

std::string StorageLayout::thumbnailFileName(std::string_view name) {
    return withSuffix(name, kThumbnailSuffix);
}

std::string StorageLayout::previewFileName(std::string_view name) {
    return withSuffix(name, kPreviewSuffix);
}

std::string StorageLayout::patientFolderOfPhotograph(std::string_view photographPath) {
    return parentFolder(parentFolder(photographPath));
}

std::string StorageLayout::thumbnailPathOf(std::string_view photographPath) {
    return derivedPath(photographPath, SubFolder::thumb, kThumbnailSuffix);
}

std::string StorageLayout::previewPathOf(std::string_view photographPath) {
    return derivedPath(photographPath, SubFolder::preview, kPreviewSuffix);
}

} // namespace orvane::core::storage
