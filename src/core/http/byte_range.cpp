/*
 * Parses a Range header for one byte range of a file of known size. It trims blanks, matches
 * "bytes=" without regard to case, and falls back to the whole file for anything it cannot read.
 */
#include "core/http/byte_range.h"

#include "core/http/http_headers.h"
#include "core/text/ascii.h"

#include <limits>

namespace orvane::http {

namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

using core::trimmed;

// Decimal digits only; a number past 64 bits saturates (it lies beyond any file either way).
std::optional<std::uint64_t> number(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // value*10+digit fits only while value <= (max - digit)/10; past that the result stays
        // kHuge, so a 25-digit start is unsatisfiable for any file.
        value = value > (kHuge - digit) / 10 ? kHuge : value * 10 + digit;
    }
    return value;
}

ByteRange partial(std::uint64_t first, std::uint64_t last) {
    // Both bounds are inclusive: first 800 and last 999 give a length of 200. Callers keep last >=
    // first.
    return ByteRange{ByteRange::Kind::partial, first, last - first + 1};
}

} // namespace

ByteRange ByteRange::of(std::optional<std::string_view> header, std::uint64_t size) {
    const ByteRange whole{};
    const ByteRange unsatisfiable{Kind::unsatisfiable, 0, 0};
    if (!header) {
        return whole;
    }
    auto text = trimmed(*header);
    constexpr std::string_view unit = "bytes=";
    if (text.size() < unit.size() || !equalsIgnoreCase(text.substr(0, unit.size()), unit)) {
        return whole;
    }
    auto rangeText = trimmed(text.substr(unit.size()));
    auto dash = rangeText.find('-');
    if (rangeText.find(',') != std::string_view::npos || dash == std::string_view::npos) {
        return whole;
    }
    auto firstText = trimmed(rangeText.substr(0, dash));
    auto lastText = trimmed(rangeText.substr(dash + 1));
    if (firstText.empty()) {
        // The last n bytes; a file shorter than n is sent whole (as a 206 all the same).
        auto suffix = number(lastText);
        if (!suffix) {
            return whole;
        }
        if (*suffix == 0 || size == 0) {
            return unsatisfiable;
        }
        // With size 1000, "bytes=-200" gives 800..999 and "bytes=-5000" gives 0..999.
        return partial(*suffix >= size ? 0 : size - *suffix, size - 1);
    }
    auto first = number(firstText);
    // An open end ("a-") reads as kHuge, and the min below clips it to the last byte: "bytes=500-"
    // on 1000 bytes gives 500..999.
    auto last = lastText.empty() ? std::optional<std::uint64_t>(kHuge) : number(lastText);
    if (!first || !last || *last < *first) {
        return whole;
    }
    // With size 1000, "bytes=1000-" is unsatisfiable; for an empty file every start is.
    if (*first >= size) {
        return unsatisfiable;
    }
    return partial(*first, std::min(*last, size - 1));
}

} // namespace orvane::http
