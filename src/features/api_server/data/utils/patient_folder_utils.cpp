/*
 * Applies the patient folder naming rules to raw UTF-8 bytes. Names are decoded into code points
 * only to sort out whitespace and reserved characters, and every character that is kept is copied
 * back as its original bytes. Formatting uses sanitising and trimming, and extraction reads back
 * the ids that formatting writes. Folder lookup and path parsing build on extraction.
 */
#include "features/api_server/data/utils/patient_folder_utils.h"

#include "core/errors/errors.h"
#include "core/errors/not_found_error.h"
#include "core/fs/safe_paths.h"

#include <vector>

namespace orvane::api {

namespace {

// What a user's folder name starts with; the user id follows.
constexpr std::string_view kUserFolderPrefix = "user_";

// One decoded code point and the bytes it took. Invalid bytes stand for themselves (never whitespace).
struct CodePoint {
    // U+FFFFFFFF marks a byte that starts no valid sequence; it falls in none of the classes
    // below, so such bytes are always kept unchanged.
    char32_t value;
    std::string_view bytes;
};

// Example: "é" is C3 A9; C3 >> 5 is 6, so the length is 2 and the value starts at 0x03, then (0x03
// << 6) | 0x29 = 0xE9. A malformed or truncated sequence yields one invalid point for its lead
// byte only, and decoding resumes at the next byte, so no byte is lost.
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
        // A sequence that would run past the end of the text is invalid rather than read out of
        // range.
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

// U+0085 is removed only at the ends; inside a name it is not folder whitespace, so it is neither
// collapsed nor replaced.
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

} // namespace

std::string PatientFolderUtils::trimWhitespace(std::string_view text) {
    auto points = decode(text);
    std::size_t begin = 0;
    std::size_t end = points.size();
    // Trimming works on code points, so a multibyte space such as U+3000 goes whole, and an
    // invalid byte stops the trim.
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

std::string PatientFolderUtils::sanitizeFolderName(std::string_view name) {
    std::string collapsed;
    collapsed.reserve(name.size());
    // Set after a whitespace point so that a run of mixed whitespace gives one space; any other
    // point, a replaced one included, ends the run.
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
    // Example: "  Ann\t\tMarie:x " collapses to " Ann Marie_x " and trims to "Ann Marie_x".
    return trimWhitespace(collapsed);
}

std::string PatientFolderUtils::formatPatientFolderName(const std::string& patientId,
                                                        const std::string& firstName,
                                                        const std::string& lastName) {
    // Trimming again drops the joining space when one name is empty: "" and "Doe" give "Doe", so
    // the folder is "Doe patient_<id>"; "Ann", "Doe", "42" give "Ann Doe patient_42".
    std::string names = trimWhitespace(sanitizeFolderName(firstName) + " " + sanitizeFolderName(lastName));
    if (names.empty()) {
        return "patient_" + patientId;
    }
    return names + " patient_" + patientId;
}

std::optional<std::string> PatientFolderUtils::extractPatientIdFromFolderName(std::string_view folderName) {
    constexpr std::string_view marker = " patient_";
    auto position = folderName.find(marker);
    // Because the position must be above 0, " patient_42" matches neither form, since it starts
    // with a space and not "patient_". "Ann Doe patient_42" finds the marker at 7 and gives "42".
    if (position != std::string_view::npos && position > 0) {
        return std::string(folderName.substr(position + marker.size()));
    }
    if (folderName.substr(0, 8) == "patient_") {
        return std::string(folderName.substr(8));
    }
    return std::nullopt;
}

std::filesystem::path PatientFolderUtils::findPatientFolderByUuid(const std::filesystem::path& userFolder,
                                                                  const std::string& patientId) {
    if (!std::filesystem::is_directory(userFolder)) {
        throw core::NotFoundError(core::NotFoundError::Missing::userFolder, "User folder not found");
    }
    // Without an error code, the iterator throws std::filesystem::filesystem_error when listing
    // fails. An entry whose type cannot be read is skipped.
    for (const auto& entry : std::filesystem::directory_iterator(userFolder)) {
        // is_directory follows links: a link to a directory counts as a directory.
        std::error_code ec;
        if (!entry.is_directory(ec)) {
            continue;
        }
        auto id = extractPatientIdFromFolderName(entry.path().filename().string());
        if (id && *id == patientId) {
            // The path is rebuilt from the given user folder and the entry's name, and only an
            // exact id match is returned.
            return userFolder / entry.path().filename();
        }
    }
    throw core::NotFoundError(core::NotFoundError::Missing::patient,
                              "Patient folder not found: " + patientId);
}

std::string PatientFolderUtils::patientLockKey(std::string_view userId, std::string_view patientId) {
    // Ids holding NUL name no folder: two pairs that read as one key lock nothing real.
    std::string key;
    key.reserve(userId.size() + patientId.size() + 1);
    // The NUL separator keeps ("ab", "c") and ("a", "bc") apart, since they give "ab\0c" and
    // "a\0bc".
    key.append(userId).append(1, '\0').append(patientId);
    return key;
}

std::optional<PatientFolderUtils::PatientFile>
PatientFolderUtils::patientFileOf(const std::filesystem::path& path) {
    // Works on the path alone, with no disk access. For "<src>/user_u/Ann Doe
    // patient_42/sub/x.jpg" it gives user id "u", patient id "42", sub-folder "sub" and file
    // "x.jpg".
    auto subFolder = path.parent_path();
    auto patientFolder = subFolder.parent_path();
    auto userFolder = patientFolder.parent_path();
    auto userName = userFolder.filename().string();
    auto patientId = extractPatientIdFromFolderName(patientFolder.filename().string());
    // An empty file or sub-folder name, as from a path ending in a separator, means the path lacks
    // the full form.
    if (!patientId || !userName.starts_with(kUserFolderPrefix) || path.filename().empty() ||
        subFolder.filename().empty()) {
        return std::nullopt;
    }
    return PatientFile{userFolder,
                       userName.substr(kUserFolderPrefix.size()),
                       std::move(*patientId),
                       patientFolder.filename().string(),
                       subFolder.filename().string(),
                       path.filename().string()};
}

std::filesystem::path PatientFolderUtils::existingSourceFolder(const std::optional<std::string>& configured) {
    // An empty path would resolve against the working folder, which is no source folder at all.
    if (!configured || configured->empty()) {
        throw core::StateError("Source folder not configured");
    }
    std::filesystem::path folder(*configured);
    if (!std::filesystem::is_directory(folder)) {
        throw core::StateError("Source folder is missing: " + *configured);
    }
    return folder;
}

std::optional<std::filesystem::path>
PatientFolderUtils::userFolderPath(const std::filesystem::path& sourceFolder, const std::string& userId) {
    return core::rootedChild(sourceFolder, std::string(kUserFolderPrefix) + userId);
}

} // namespace orvane::api
