#pragma once
// Which derived images to make: thumbnails, previews or both (the storage layout's kinds).
#include "core/storage/i_derived_image_maker.h"

#include <string>

namespace orvane::image_processing {

using RegenerationType = core::storage::DerivedImages;

// "RegenerationType.thumbnail", "RegenerationType.preview", "RegenerationType.both".
inline std::string toString(RegenerationType type) {
    switch (type) {
    case RegenerationType::thumbnail:
        return "RegenerationType.thumbnail";
    case RegenerationType::preview:
        return "RegenerationType.preview";
    case RegenerationType::both:
        return "RegenerationType.both";
    }
    return "RegenerationType.both";
}

} // namespace orvane::image_processing
