#include "features/api_server/presentation/qr_code_dialog.h"

#include "features/api_server/presentation/qr_code_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane::api {

namespace {
// The width of the column beside a dense code: the title and the addresses.
constexpr int kDenseTextColumn = 240;
} // namespace

QrCodeDialog::QrCodeDialog(QWidget* anchor, const std::string& pairingText,
                           const std::vector<std::string>& ips)
    : ui::AppDialog(anchor, "Adresses du serveur"), qrCode_(new QrCodeView(pairingText)),
      addresses_(new QLabel) {
    setObjectName("qrCodeDialog");

    // A dense code (with the access key) is larger than the usual square: it takes the panel's
    // full height beside the title, the caption and the addresses, so that the dialog still fits the
    // smallest window (640 by 360).
    const bool dense = qrCode_->width() > QrCodeView::kSide;
    auto* content = new QWidget;
    content->setObjectName("qrCodeDialogContent");
    content->setFixedWidth(dense ? qrCode_->width() + 16 + kDenseTextColumn : 400);
    auto* columns = new QHBoxLayout(content);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(16);

    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    left->addWidget(qrCode_, 0, Qt::AlignHCenter);
    auto* caption = new QLabel("Scanner le QR code");
    caption->setObjectName("qrCaption");
    caption->setProperty("role", "caption");
    left->addStretch();
    columns->addLayout(left);

    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    if (dense) {
        placeTitleIn(right);
        right->addWidget(caption);
        right->addSpacing(8);
    } else {
        caption->setAlignment(Qt::AlignHCenter);
        left->insertWidget(1, caption);
    }
    auto* heading = new QLabel("Adresses disponibles :");
    heading->setProperty("role", "heading");
    right->addWidget(heading);
    QStringList lines;
    for (const std::string& ip : ips) {
        lines << QString::fromStdString(ip);
    }
    addresses_->setObjectName("addressList");
    addresses_->setText(lines.join('\n'));
    addresses_->setTextFormat(Qt::PlainText);
    addresses_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    addresses_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    addresses_->setCursor(Qt::IBeamCursor);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("addressScroll");
    scroll->setFixedHeight(100);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(addresses_);
    right->addWidget(scroll);
    right->addStretch();
    columns->addLayout(right, 1);

    contentLayout()->addWidget(content);
    addAction("Fermer")->setObjectName("closeButton");
}

} // namespace orvane::api
