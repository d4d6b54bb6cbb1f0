#include "features/api_server/presentation/qr_code_view.h"

#include <QPainter>

#include <qrencode.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace orvane::api {

QrCodeView::QrCodeView(const std::string& text, QWidget* parent) : QWidget(parent), text_(text) {
    setObjectName("qrCodeView");
    setFixedSize(kSide, kSide);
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
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (modules_ == 0) {
        return;
    }
    // Module edges are placed on whole device pixels so that every module is sharp and the code
    // keeps its proportions within a pixel.
    const qreal ratio = devicePixelRatioF();
    const qreal inner = (kSide - 2 * kMargin) * ratio;
    auto edge = [&](int index) {
        return (kMargin * ratio + std::round(index * inner / modules_)) / ratio;
    };
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int y = 0; y < modules_; ++y) {
        for (int x = 0; x < modules_; ++x) {
            if (dark_[static_cast<std::size_t>(y) * modules_ + x]) {
                p.drawRect(QRectF(QPointF(edge(x), edge(y)), QPointF(edge(x + 1), edge(y + 1))));
            }
        }
    }
}

} // namespace orvane::api
