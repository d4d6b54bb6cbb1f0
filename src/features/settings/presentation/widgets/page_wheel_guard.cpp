/*
 * Sends mouse-wheel turns over value controls to a scrolling page. guard() walks a widget tree
 * once, makes this object the event filter of each drop-down, spin box and slider that is not a
 * scroll bar, and takes wheel focus away from them. eventFilter() then rebuilds each wheel event
 * at the page viewport's coordinates, sends it there and swallows the original. A control added
 * after guard() is not covered until guard() runs again.
 */
#include "features/settings/presentation/widgets/page_wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>

namespace orvane::settings {

namespace {

bool turnsWithTheWheel(QWidget* widget) {
    return qobject_cast<QComboBox*>(widget) != nullptr ||
           qobject_cast<QAbstractSpinBox*>(widget) != nullptr ||
           (qobject_cast<QAbstractSlider*>(widget) != nullptr &&
            qobject_cast<QScrollBar*>(widget) == nullptr);
}

} // namespace

PageWheelGuard::PageWheelGuard(QAbstractScrollArea* page) : QObject(page), page_(page) {}

void PageWheelGuard::guard(QWidget* root) {
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!turnsWithTheWheel(widget)) {
            continue;
        }
        widget->installEventFilter(this);
        // A wheel passing over the control must not take the focus either.
        if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
            // StrongFocus keeps focus by tab and click and drops only the wheel bit.
            widget->setFocusPolicy(Qt::StrongFocus);
        }
    }
}

bool PageWheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) {
        return QObject::eventFilter(watched, event);
    }
    auto* wheel = static_cast<QWheelEvent*>(event);
    QWidget* viewport = page_->viewport();
    // The position is mapped into the viewport, because the viewport, not the control, receives
    // the copy.
    QWheelEvent forwarded(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                          wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                          wheel->phase(), wheel->inverted(), wheel->source());
    QCoreApplication::sendEvent(viewport, &forwarded);
    // Accepted, so that Qt does not also hand the turn to the control's parents (a second scroll).
    wheel->accept();
    return true;
}

} // namespace orvane::settings
