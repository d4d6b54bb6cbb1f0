#include "features/api_server/presentation/qr_code_view.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace orvane::api {

namespace {

// The largest whole module that fits `modules` in the square within its margin, or 0 when that would
// leave less than the quiet zone around the code.
int moduleInSquare(int modules) {
    const int module = (QrCodeView::kSide - 2 * QrCodeView::kMargin) / modules;
    const int margin = (QrCodeView::kSide - modules * module) / 2;
    return module >= 2 && margin >= QrCodeView::kQuietModules * module ? module : 0;
}

} // namespace

QrCodeView::QrCodeView(const std::string& text, QWidget* parent) : QWidget(parent), text_(text) {
    setObjectName("qrCodeView");
    // Version 0 lets the encoder pick the smallest version that holds the data.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L), &QRcode_free);
    if (!code) {
        throw std::runtime_error("QR code encoding failed for a text of " + std::to_string(text.size()) +
                                 " bytes");
    }
    modules_ = code->width;
    dark_.resize(static_cast<std::size_t>(modules_) * modules_);
    for (std::size_t i = 0; i < dark_.size(); ++i) {
        dark_[i] = (code->data[i] & 1) != 0;
    }
    modulePixels_ = moduleInSquare(modules_);
    int side = kSide;
    if (modulePixels_ == 0) {
        modulePixels_ = kDenseModulePixels;
        side = std::max(kSide, (modules_ + 2 * kQuietModules) * modulePixels_);
    }
    setFixedSize(side, side);
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (modules_ == 0) {
        return;
    }
    // Modules and the code's corner lie on whole device pixels, each module the same number of them.
    const qreal ratio = devicePixelRatioF();
    const int module = std::max(1, static_cast<int>(std::lround(modulePixels_ * ratio)));
    const int side = static_cast<int>(std::lround(width() * ratio));
    const int origin = (side - modules_ * module) / 2;
    for (int y = 0; y < modules_; ++y) {
        for (int x = 0; x < modules_; ++x) {
            if (dark_[static_cast<std::size_t>(y) * modules_ + x]) {
                p.fillRect(QRectF((origin + x * module) / ratio, (origin + y * module) / ratio,
                                  module / ratio, module / ratio),
                           Qt::black);
            }
        }
    }
}

} // namespace orvane::api
