#pragma once
// The port the API server listens on and clients are told about. Both programs use it; the headless
// one takes another with --port, for tests and operations only.
#include <cstdint>

namespace orvane::core {

inline constexpr std::uint16_t kDefaultApiPort = 32768;

} // namespace orvane::core
