#pragma once
// A source picture as decoded for the jobs that use it: what its file says (stored size, format, how
// it must be turned), its pixels (for a JPEG possibly shrunk while decoding) and the decode memory the
// pixels and the work of a job on them hold. It serves any job whose maximum dimension is at most
// `madeForDimension`: the pixels are at least as large as such a job needs, and the memory covers it.
#include "core/async/memory_budget.h"
#include "plugin/pixorel/planar_image.h"

#include <cstdint>

namespace orvane::pixorel {

struct DecodedSource {
    // First, so that the pixels are freed before the budget is given back.
    core::MemoryBudget::Reservation memory;
    PlanarImage pixels;
    int storedWidth = 0;
    int storedHeight = 0;
    bool jpeg = false;
    int orientation = 1; // the EXIF orientation value to apply, 1 to 8
    std::int64_t madeForDimension = 0;
};

} // namespace orvane::pixorel
