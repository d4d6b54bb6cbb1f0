#pragma once
// A route path pattern such as "/api/users/<userId>/patients": literal text matched exactly (same
// letter case), and `<name>` parameters that each match one or more characters other than "/". The
// match is anchored at both ends.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::http {

class RoutePattern {
public:
    explicit RoutePattern(std::string_view pattern);

    // True when `path` matches; the parameters (as they stand in the path) are appended to `params`
    // in path order. On a failed match `params` is left as it was.
    bool match(std::string_view path, std::vector<std::string>* params = nullptr) const;

    const std::string& text() const { return text_; }
    const std::vector<std::string>& parameterNames() const { return names_; }

    // Patterns have a few parameters; the matcher keeps them on the stack (a route table is tried for
    // every request).
    static constexpr std::size_t kMaxParameters = 8;

private:
    struct Token {
        bool isParameter;
        std::string literal;
    };
    struct Found {
        std::array<std::string_view, kMaxParameters> values;
        std::size_t count = 0;
    };
    bool matchFrom(std::size_t token, std::string_view rest, Found& found) const;

    std::string text_;
    std::vector<Token> tokens_;
    std::vector<std::string> names_;
};

} // namespace orvane::http
