#pragma once
// The header fields of a request or response: kept in the order they were added, looked up without
// regard to letter case.
#include "core/text/ascii.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::http {

class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    // The first field with this name, or nothing.
    std::optional<std::string_view> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    // Adds a field after the others, even when one with the same name exists.
    void add(std::string name, std::string value);
    // Replaces the value of the first field with this name (dropping later ones), or adds it.
    void set(std::string_view name, std::string value);
    void remove(std::string_view name);
    // Room for `count` fields without growing.
    void reserve(std::size_t count) { fields_.reserve(count); }

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

private:
    std::vector<Field> fields_;
};

// Header names and tokens are compared without regard to ASCII letter case.
using core::equalsIgnoreCase;

} // namespace orvane::http
