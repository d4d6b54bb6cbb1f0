#pragma once
// Progress of a bulk regeneration of derived images; never serialised.
#include <cstdint>

namespace orvane::image_processing {

struct RegenerationProgressEntity {
    std::int64_t processedCount = 0;
    std::int64_t totalCount = 0;
    double percent = 0;

    static RegenerationProgressEntity of(std::int64_t processed, std::int64_t total);
    bool operator==(const RegenerationProgressEntity&) const = default;
};

} // namespace orvane::image_processing
