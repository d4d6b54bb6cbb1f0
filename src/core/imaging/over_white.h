#pragma once
// Lays pixels with transparency over a white background, as the program's JPEG output shows every
// picture that has an alpha channel: a JPEG keeps no transparency, and a photograph's subject on a
// transparent ground reads best on white (what the portable encoder and the native plug-in both show).
#include <cstddef>
#include <cstdint>

namespace orvane::core::imaging {

// Writes `count` packed RGB pixels to `rgb` from `count` packed RGBA pixels at `rgba`, each colour
// mixed with white by its alpha (0 = white, 255 = the colour), rounded to nearest. `rgb` may be
// `rgba` itself: the pixels are then packed in place, the buffer's first count * 3 bytes holding them.
void layOverWhite(const std::uint8_t* rgba, std::size_t count, std::uint8_t* rgb);

} // namespace orvane::core::imaging
