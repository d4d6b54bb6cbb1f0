#include "core/http/route_pattern.h"

#include <stdexcept>

namespace orvane::http {

RoutePattern::RoutePattern(std::string_view pattern) : text_(pattern) {
    std::size_t i = 0;
    while (i < pattern.size()) {
        auto open = pattern.find('<', i);
        if (open == std::string_view::npos) {
            tokens_.push_back({false, std::string(pattern.substr(i))});
            break;
        }
        if (open > i) {
            tokens_.push_back({false, std::string(pattern.substr(i, open - i))});
        }
        auto close = pattern.find('>', open);
        if (close == std::string_view::npos || close == open + 1) {
            throw std::invalid_argument("Bad route pattern: " + std::string(pattern));
        }
        if (!tokens_.empty() && tokens_.back().isParameter) {
            throw std::invalid_argument("Two parameters next to each other in route pattern: " +
                                        std::string(pattern));
        }
        if (names_.size() == kMaxParameters) {
            throw std::invalid_argument("Too many parameters in route pattern: " + std::string(pattern));
        }
        names_.emplace_back(pattern.substr(open + 1, close - open - 1));
        tokens_.push_back({true, {}});
        i = close + 1;
    }
}

bool RoutePattern::match(std::string_view path, std::vector<std::string>* params) const {
    Found found;
    if (!matchFrom(0, path, found)) {
        return false;
    }
    if (params) {
        for (std::size_t i = 0; i < found.count; ++i) {
            params->emplace_back(found.values[i]);
        }
    }
    return true;
}

bool RoutePattern::matchFrom(std::size_t token, std::string_view rest, Found& found) const {
    if (token == tokens_.size()) {
        return rest.empty();
    }
    const Token& current = tokens_[token];
    if (!current.isParameter) {
        if (rest.substr(0, current.literal.size()) != current.literal) {
            return false;
        }
        return matchFrom(token + 1, rest.substr(current.literal.size()), found);
    }
    // One or more characters other than "/", longest first so that a parameter followed by a literal
    // that does not start with "/" still finds its match.
    std::size_t longest = rest.find('/');
    if (longest == std::string_view::npos) {
        longest = rest.size();
    }
    // At the end, or before a literal that starts with "/", only the longest can match: a shorter one
    // would leave a character other than "/" in front of what follows.
    const bool onlyLongest = token + 1 == tokens_.size() || tokens_[token + 1].literal.starts_with('/');
    const std::size_t shortest = onlyLongest ? longest : 1;
    for (std::size_t length = longest; length >= shortest && length >= 1; --length) {
        found.values[found.count++] = rest.substr(0, length);
        if (matchFrom(token + 1, rest.substr(length), found)) {
            return true;
        }
        --found.count;
    }
    return false;
}

} // namespace orvane::http
