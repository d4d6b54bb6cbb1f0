/*
 * Builds a progress value from two counts; a total below one gives 0 percent, otherwise processed
 * over total times 100, so 3 of 4 gives 75.
 */
#include "features/image_processing/domain/regeneration_progress_entity.h"

namespace orvane::image_processing {

RegenerationProgressEntity RegenerationProgressEntity::of(std::int64_t processed, std::int64_t total) {
    double percent = total < 1 ? 0.0 : static_cast<double>(processed) / static_cast<double>(total) * 100.0;
    return RegenerationProgressEntity{processed, total, percent};
}

} // namespace orvane::image_processing
