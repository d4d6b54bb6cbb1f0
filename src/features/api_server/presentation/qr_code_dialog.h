#pragma once
// The pairing dialog: the QR code of the pairing text with its caption on the left, the addresses as
// selectable text on the right, and a button to close.
#include "ui/widgets/app_dialog.h"

#include <string>
#include <vector>

class QLabel;

namespace orvane::api {

class QrCodeView;

class QrCodeDialog : public ui::AppDialog {
    Q_OBJECT
public:
    QrCodeDialog(QWidget* anchor, const std::string& pairingText, const std::vector<std::string>& ips);

    QrCodeView* qrCode() const { return qrCode_; }
    QLabel* addresses() const { return addresses_; }

private:
    QrCodeView* qrCode_;
    QLabel* addresses_;
};

} // namespace orvane::api
