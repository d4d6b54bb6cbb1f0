#pragma once
// A failure of the image work that has a fixed text: the error domain "PixorelPlugin" with the codes
// 1 (the source cannot be loaded), 2 (the image cannot be rendered), 3 (the JPEG data cannot be made)
// and 4 (the picture is too large to decode within the program's limits). what() is the text that the
// channel answer carries.
#include <stdexcept>

namespace orvane::pixorel {

class PixorelError : public std::runtime_error {
public:
    enum class Code { loadFailed = 1, renderFailed = 2, encodeFailed = 3, imageTooLarge = 4 };
    static constexpr const char* kDomain = "PixorelPlugin";

    explicit PixorelError(Code code);
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

} // namespace orvane::pixorel
