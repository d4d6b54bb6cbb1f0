/*
 * Makes pairing keys from getrandom, and compares a presented key with the expected one in a time
 * that depends only on the expected key's length.
 */
#include "features/api_server/application/access/access_key.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <system_error>

namespace orvane::api {

std::string generateAccessKey() {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may fill fewer bytes than asked, or be interrupted before any; the loop goes
        // on from where it stopped.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "Could not make an access key");
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    key.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // High nibble first: byte 0xA7 gives "a7".
        key += digits[byte >> 4];
        key += digits[byte & 0x0f];
    }
    return key;
}

bool accessKeysMatch(std::string_view presented, std::string_view expected) {
    // Every character of `expected` is looked at whatever `presented` holds; no early exit.
    unsigned difference = presented.size() != expected.size() ? 1u : 0u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char given = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
        difference |= static_cast<unsigned>(given ^ static_cast<unsigned char>(expected[i]));
    }
    // An empty expected key never matches, not even an empty presented one.
    return difference == 0 && !expected.empty();
}

} // namespace orvane::api
