#pragma once
// The name of the operating system this build runs on, as user-visible texts write it. Texts that
// name the platform (for example the refused-access messages of the source folder) are built from it,
// so that they read "Linux" here and "macOS" on a Mac.

namespace orvane::core {

#if defined(__APPLE__)
inline constexpr const char* kPlatformDisplayName = "macOS";
#else
inline constexpr const char* kPlatformDisplayName = "Linux";
#endif

} // namespace orvane::core
