/*
 * Implements the header store as a linear scan over one vector of name/value pairs. Lookup,
 * replacement and removal compare names without letter case, while appending never checks, so
 * duplicates stay until set or remove clears them.
 */
#include "core/http/http_headers.h"

#include <algorithm>

namespace orvane::http {

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
    for (const auto& [fieldName, value] : fields_) {
        if (equalsIgnoreCase(fieldName, name)) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

void HttpHeaders::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::set(std::string_view name, std::string value) {
    // The first match keeps its place and its original spelling. For example, with [A:1, b:2,
    // a:3], set("a", "x") leaves [A:x, b:2].
    auto first = std::find_if(fields_.begin(), fields_.end(),
                              [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
    if (first == fields_.end()) {
        fields_.emplace_back(std::string(name), std::move(value));
        return;
    }
    first->second = std::move(value);
    // Only fields after the kept one are searched, so the field just overwritten is never dropped.
    fields_.erase(std::remove_if(std::next(first), fields_.end(),
                                 [&](const Field& f) { return equalsIgnoreCase(f.first, name); }),
                  fields_.end());
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return equalsIgnoreCase(f.first, name); });
}

} // namespace orvane::http
