// Feeds arbitrary bytes to the capture-date path of uploads: EXIF data read from a photograph's bytes,
// and the date text reader on its own. Neither may crash or throw. Built and run by bench/fuzz/run.sh.
#include "features/api_server/data/repositories/media_repository_impl.h"

#include <cstdint>
#include <string>
#include <string_view>

using orvane::api::MediaRepositoryImpl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto date = MediaRepositoryImpl::_extractDateFromExifBytes(bytes);
    (void)date;
    if (size <= 64) {
        auto parsed = MediaRepositoryImpl::_parseExifDateTime(std::string(bytes));
        (void)parsed;
    }
    return 0;
}
