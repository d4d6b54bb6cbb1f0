#pragma once
// Encodes a planar picture as baseline JPEG with libjpeg-turbo, straight from its planes: one plane
// gives a grey JPEG; three planes must be 4:2:0 (chroma planes of half the width and height, rounded
// up), as cameras store photographs.
#include "plugin/pixorel/planar_image.h"
#include "plugin/pixorel/scratch_buffer.h"

#include <string_view>

namespace orvane::pixorel {

class TurboJpegEncoder {
public:
    struct Encoded {
        ScratchBuffer buffer;
        std::size_t size = 0;
        std::string_view bytes() const { return {reinterpret_cast<const char*>(buffer.data()), size}; }
    };

    // The JPEG file content; quality is limited to 1..100. Throws PixorelError (encodeFailed).
    static Encoded encode(const PlanarImage& image, int quality);
};

} // namespace orvane::pixorel
