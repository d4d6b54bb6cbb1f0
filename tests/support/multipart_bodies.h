#pragma once
// Multipart form bodies written by hand, with the boundary "XyZ", for the tests of the readers of such
// forms.
#include <optional>
#include <string>

namespace orvane::test {

inline constexpr const char* kFormData = "multipart/form-data; boundary=XyZ";

// One encapsulation: delimiter line, header lines, blank line, body, and the CRLF that belongs to the
// next delimiter.
inline std::string part(const std::string& headers, const std::string& body) {
    return "--XyZ\r\n" + headers + "\r\n" + body + "\r\n";
}
inline std::string fileHeaders(const std::string& name,
                               const std::optional<std::string>& type = "image/jpeg") {
    auto headers = "Content-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n";
    if (type) {
        headers += "Content-Type: " + *type + "\r\n";
    }
    return headers;
}
inline const std::string kClose = "--XyZ--\r\n";

} // namespace orvane::test
