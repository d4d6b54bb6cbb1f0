#pragma once
// A QR code drawn black in a white 100 by 100 square with a margin of 10 inside it, encoded at
// error-correction level L in the smallest version that holds the text, as 8-bit data.
#include <QWidget>

#include <string>
#include <vector>

namespace orvane::api {

class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 100;
    static constexpr int kMargin = 10;

    explicit QrCodeView(const std::string& text, QWidget* parent = nullptr);

    const std::string& text() const { return text_; }
    // Modules per side (0 when the text could not be encoded).
    int moduleCount() const { return modules_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string text_;
    int modules_ = 0;
    // Row by row, true for a dark module.
    std::vector<bool> dark_;
};

} // namespace orvane::api
