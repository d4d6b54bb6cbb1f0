#pragma once
// Making the derived images (thumbnail and preview) of a stored photograph, as the storage layout
// names and places them. The media repository asks for them; the image processing feature makes them.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::core::storage {

// Which derived images to make: thumbnails, previews or both.
enum class DerivedImages { thumbnail, preview, both };

class IDerivedImageMaker {
public:
    virtual ~IDerivedImageMaker() = default;
    // `bytes` is the photograph's content when the caller holds it; it must stay valid until completion.
    virtual boost::asio::awaitable<void>
    generateThumbnailAndPreview(std::optional<std::string_view> bytes, std::string mediaPath,
                                DerivedImages type = DerivedImages::both) = 0;
};

} // namespace orvane::core::storage
