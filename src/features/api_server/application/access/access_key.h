#pragma once
// The pairing key of a server whose access is restricted: made from the kernel's random generator,
// and compared with what a client presents without letting the time taken tell where they differ.
#include <string>
#include <string_view>

namespace orvane::api {

// 256 random bits written as 64 lower-case hexadecimal digits. Throws std::system_error when the
// kernel cannot give random bytes.
std::string generateAccessKey();

// Whether `presented` equals `expected`. The time taken depends on the length of `expected` only, so a
// client cannot find the key one character at a time by timing its guesses.
bool accessKeysMatch(std::string_view presented, std::string_view expected);

} // namespace orvane::api
