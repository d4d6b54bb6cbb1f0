/*
 * Renders a Value as readable text by visiting its variant. Scalars print directly, byte blobs
 * print as their length only, and lists and maps recurse into each element's `toString`.
 */
#include "core/channels/value.h"

#include <sstream>

namespace orvane::core {

std::string Value::toString() const {
    struct Visitor {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const {
            std::ostringstream out;
            out << v;
            return out.str();
        }
        // Strings print without quotes, so the string "1" and the integer 1 look alike.
        std::string operator()(const std::string& v) const { return v; }
        // Bytes print as a count and never as their contents; three bytes give "[3 bytes]".
        std::string operator()(const Bytes& v) const {
            // GCC12-WORKAROUND: false warning. Appended piece by piece: `"[" + std::string` trips
            // g++ 12's -Wrestrict at -O3.
            std::string out = "[";
            out += std::to_string(v.size());
            out += " bytes]";
            return out;
        }
        std::string operator()(const ValueList& v) const {
            std::string out = "[";
            for (std::size_t i = 0; i < v.size(); ++i) {
                // The separator goes before every element but the first: a list of 1 and true
                // gives "[1, true]".
                out += (i ? ", " : "") + v[i].toString();
            }
            return out + "]";
        }
        std::string operator()(const ValueMap& v) const {
            std::string out = "{";
            bool first = true;
            for (const auto& [key, value] : v) {
                // Entries appear in the map's own iteration order, each as "key: value", joined by
                // commas.
                out += (first ? "" : ", ") + key + ": " + value.toString();
                first = false;
            }
            return out + "}";
        }
    };
    return std::visit(Visitor{}, data);
}

} // namespace orvane::core
