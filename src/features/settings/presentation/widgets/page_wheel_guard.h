#pragma once
// PageWheelGuard: keeps the mouse wheel for scrolling the page. A wheel turned over a closed
// drop-down, a spin box or a slider on a scrolling page would otherwise change that control's value
// as it passes under the pointer (and save the change at once); here it scrolls the page instead, and
// the control changes only by an explicit choice: a click, or the keyboard once it has the focus.
#include <QObject>

class QAbstractScrollArea;
class QWidget;

namespace orvane::settings {

class PageWheelGuard : public QObject {
    Q_OBJECT
public:
    // Lives as long as `page`, whose viewport receives the wheel turns taken from the controls.
    explicit PageWheelGuard(QAbstractScrollArea* page);

    // Guards every wheel-sensitive control within `root` (scroll bars excepted).
    void guard(QWidget* root);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractScrollArea* page_;
};

} // namespace orvane::settings
