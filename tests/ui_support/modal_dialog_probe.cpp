#include "ui_support/modal_dialog_probe.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

namespace orvane::test {

bool inspectModalDialog(const std::function<void()>& open, const std::function<void(QDialog&)>& inspect) {
    bool seen = false;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        probe.stop();
        seen = true;
        inspect(*dialog);
        dialog->reject();
    });
    // A dialog that never opens must not leave the test waiting: the call is then given up on.
    QTimer::singleShot(5000, &probe, [&] {
        probe.stop();
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    probe.start();
    open();
    probe.stop();
    return seen;
}

} // namespace orvane::test
