#pragma once
// A QR code drawn black on a white square, encoded at error-correction level L in the smallest version
// that holds the text, as 8-bit data. Every module is the same whole number of pixels, so that a camera
// sees even modules: the addresses alone fit a 100 by 100 square with a margin of at least 10 inside
// it; a denser code (the addresses with the access key) is drawn at 4 pixels a module in a larger
// square. Either way at least 4 modules of white (the quiet zone) surround the code.
#include <QWidget>

#include <string>
#include <vector>

namespace orvane::api {

class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 100;
    static constexpr int kMargin = 10;
    static constexpr int kQuietModules = 4;
    static constexpr int kDenseModulePixels = 4;

    explicit QrCodeView(const std::string& text, QWidget* parent = nullptr);

    const std::string& text() const { return text_; }
    // Modules per side (0 when the text could not be encoded).
    int moduleCount() const { return modules_; }
    // The side of one module, in logical pixels.
    int modulePixels() const { return modulePixels_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string text_;
    int modules_ = 0;
    int modulePixels_ = 0;
    // Row by row, true for a dark module.
    std::vector<bool> dark_;
};

} // namespace orvane::api
