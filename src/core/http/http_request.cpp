/*
 * Builds requests from a method and a raw target. make splits the target into path and query and
 * decodes the query once into ordered pairs. queryParameter then searches those pairs from the
 * end, so a repeated name yields its last value.
 */
#include "core/http/http_request.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse_query.hpp>

namespace orvane::http {

namespace {
// A query that is not well-formed (a "%" not followed by two hexadecimal digits) yields no
// parameters rather than guessed ones.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> result;
    auto parsed = boost::urls::parse_query(query);
    if (!parsed) {
        return result;
    }
    boost::urls::encoding_opts form;
    form.space_as_plus = true;
    for (const auto& param : *parsed) {
        // Skips empty segments, such as the middle of "a=1&&b=2" or a trailing "&". A nameless
        // "=x" has a value and is kept, with an empty name.
        if (param.key.empty() && !param.has_value) {
            continue;
        }
        std::string key;
        std::string value;
        param.key.decode(form, boost::urls::string_token::assign_to(key));
        // A name with no "=", such as "flag", gets an empty value, the same as "flag=".
        if (param.has_value) {
            param.value.decode(form, boost::urls::string_token::assign_to(value));
        }
        result.emplace_back(std::move(key), std::move(value));
    }
    return result;
}
} // namespace

HttpRequest HttpRequest::make(std::string method, std::string target, unsigned version) {
    HttpRequest request;
    request.method = std::move(method);
    request.version = version;
    // Only the first "?" splits: "/a?b?c" gives path "/a" and query "b?c".
    auto mark = target.find('?');
    if (mark == std::string::npos) {
        request.path = target;
    } else {
        request.path = target.substr(0, mark);
        request.query = target.substr(mark + 1);
        request.queryParameters = parseQuery(request.query);
    }
    // Moved last, because path and query are copied out of it above.
    request.target = std::move(target);
    return request;
}

std::optional<std::string_view> HttpRequest::queryParameter(std::string_view name) const {
    // Names are matched exactly (letter case counts) after decoding: "?id=1&id=2" gives "2".
    for (auto it = queryParameters.rbegin(); it != queryParameters.rend(); ++it) {
        if (it->first == name) {
            return std::string_view(it->second);
        }
    }
    return std::nullopt;
}

} // namespace orvane::http
