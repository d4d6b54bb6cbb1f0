#include "ui/focus/focus_handover.h"

#include <QApplication>
#include <QWidget>

namespace orvane::core {

bool handFocus(QWidget* leaving, QWidget* taker) {
    QWidget* focused = QApplication::focusWidget();
    if (leaving == nullptr || taker == nullptr || focused == nullptr || taker == focused) {
        return false;
    }
    if (focused != leaving && !leaving->isAncestorOf(focused)) {
        return false;
    }
    // setFocus() does not scroll: only moving through the focus chain makes a scroll area follow.
    taker->setFocus(Qt::OtherFocusReason);
    return QApplication::focusWidget() == taker;
}

void setEnabledKeepingFocus(QWidget* control, QWidget* holder, bool enabled) {
    if (!enabled) {
        handFocus(control, holder);
        control->setEnabled(false);
        return;
    }
    control->setEnabled(true);
    if (holder->hasFocus()) {
        control->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace orvane::core
