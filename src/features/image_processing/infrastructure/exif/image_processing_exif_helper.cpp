/*
 * Works out the counter-clockwise turn a photograph needs from its EXIF maker and orientation
 * tags. It reads every tag once, then checks the maker first and the orientation second, looking
 * each up under several possible tag names. It answers 0 at the first thing missing, unreadable or
 * not wanted, and on any exception.
 */
#include "features/image_processing/infrastructure/exif/image_processing_exif_helper.h"

#include "core/text/ascii.h"

namespace orvane::image_processing {

using core::imaging::ExifTag;
using core::imaging::ExifTags;

namespace {

std::string lowerCaseTrimmed(const std::string& text) {
    // Leading and trailing ASCII whitespace is dropped and the text lowered, so a padded or
    // upper-case maker name still matches.
    return core::toLowerAscii(core::trimmed(text, core::kAsciiWhitespace));
}

// The clockwise turn that an EXIF orientation value asks for; the mirrored values are left alone.
int clockwiseTurnFor(std::int64_t orientation) {
    switch (orientation) {
    case 3:
        return 180;
    case 6:
        return 90;
    case 8:
        return 270;
    default:
        return 0;
    }
}

} // namespace

int ImageProcessingExifHelper::getRotationToApply(const std::filesystem::path& file) const noexcept {
    try {
        const ExifTags tags = core::imaging::ExifReader::readFromFile(file);
        // A maker tag with empty printable text counts as absent.
        auto maker = _extractPrintable(_findFirstExistingTag(tags, {"Image Make", "Make"}));
        if (!maker) {
            return 0;
        }
        const std::string lowered = lowerCaseTrimmed(*maker);
        // Any maker text that contains neither of the two lowered names stops here with no turn.
        if (lowered.find("canon") == std::string::npos && lowered.find("nikon") == std::string::npos) {
            return 0;
        }
        const ExifTag* orientationTag = _findFirstExistingTag(
            tags, {"Image Orientation", "Orientation", "IFD0 Orientation", "IFD1 Orientation"});
        if (orientationTag == nullptr) {
            return 0;
        }
        auto orientation = _extractOrientationValue(orientationTag);
        // Values 0 and 1 ask for no turn; values 2, 4, 5 and 7 reach the last step but get 0 from
        // the switch.
        if (!orientation || *orientation == 0 || *orientation == 1) {
            return 0;
        }
        // Turns the clockwise angle into a counter-clockwise one: orientation 6 gives 90 clockwise
        // and so 270 here, 8 gives 90, and 3 gives 180.
        return (360 - clockwiseTurnFor(*orientation)) % 360;
    } catch (...) {
        // Not logged: EXIF data that cannot be read asks for no turn, like EXIF data that is absent.
        return 0;
    }
}

const ExifTag* ImageProcessingExifHelper::_findFirstExistingTag(const ExifTags& tags,
                                                                std::initializer_list<const char*> names) {
    // Names are tried in the order given, so the first name found wins even when later names are
    // present too.
    for (const char* name : names) {
        auto it = tags.find(name);
        if (it != tags.end()) {
            return &it->second;
        }
    }
    return nullptr;
}

std::optional<std::string> ImageProcessingExifHelper::_extractPrintable(const ExifTag* tag) {
    if (tag == nullptr || tag->printable.empty()) {
        return std::nullopt;
    }
    return tag->printable;
}

std::optional<std::int64_t> ImageProcessingExifHelper::_extractOrientationValue(const ExifTag* tag) {
    if (tag == nullptr || !tag->integers || tag->integers->empty()) {
        return std::nullopt;
    }
    // Only the first integer of a multi-valued tag is used.
    return tag->integers->front();
}

} // namespace orvane::image_processing
