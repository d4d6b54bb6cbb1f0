#pragma once
// Reads the "Range" header of a request for one byte range of a file ("bytes=a-b", "bytes=a-",
// "bytes=-n"). Several ranges, other units and anything malformed ask for the whole file, as servers
// commonly answer them; a range that starts beyond the end cannot be satisfied.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::http {

struct ByteRange {
    enum class Kind {
        whole,         // answer the whole file (200)
        partial,       // answer `length` bytes from `first` (206)
        unsatisfiable, // nothing of the file matches (416)
    };
    Kind kind = Kind::whole;
    std::uint64_t first = 0;
    std::uint64_t length = 0;

    // The range a "Range" header value asks of a file of `size` bytes; no header asks the whole file.
    static ByteRange of(std::optional<std::string_view> header, std::uint64_t size);
};

} // namespace orvane::http
