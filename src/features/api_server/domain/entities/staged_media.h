#pragma once
// A photograph's bytes as a streamed upload leaves them: written to a temporary file in the patient's
// folder while they arrived (so that storing them is a rename), with their first bytes kept in memory,
// where the capture date is read.
#include "core/fs/temporary_file.h"

#include <string>

namespace orvane::api {

struct StagedMedia {
    core::TemporaryFile file;
    // The first kHeadSize bytes (fewer for a smaller file). EXIF data sits in the first APP1 segment,
    // which is at most 64 KiB long and comes near the start.
    std::string head;

    static constexpr std::size_t kHeadSize = 256 * 1024;
};

} // namespace orvane::api
