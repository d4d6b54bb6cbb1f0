#pragma once
// The values that cross a method channel: null, bool, integer, real, text, bytes, list and text-keyed map.
// Values always cross by copy.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace orvane::core {

struct Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;
using Bytes = std::vector<std::uint8_t>;

struct Value {
    using Data =
        std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, ValueList, ValueMap>;
    Data data;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : data(v) {}
    Value(int v) : data(static_cast<std::int64_t>(v)) {}
    Value(std::int64_t v) : data(v) {}
    Value(double v) : data(v) {}
    Value(const char* v) : data(std::string(v)) {}
    Value(std::string v) : data(std::move(v)) {}
    Value(Bytes v) : data(std::move(v)) {}
    Value(ValueList v) : data(std::move(v)) {}
    Value(ValueMap v) : data(std::move(v)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(data); }
    template <class T> bool is() const { return std::holds_alternative<T>(data); }
    template <class T> const T* get() const { return std::get_if<T>(&data); }

    // A readable text form for logs and error texts ("null", "true", "[1, a]", "{k: v}").
    std::string toString() const;

    bool operator==(const Value& other) const = default;
};

} // namespace orvane::core
