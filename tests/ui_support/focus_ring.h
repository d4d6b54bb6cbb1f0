#pragma once
// expectFocusRing: checks what a control draws while it has the keyboard focus against what it draws
// without it. Along the control's rounded outline (on each of its four sides) the two drawings must
// differ: a ring shows. Outside that outline (the corners a rounded shape leaves out) they must not:
// no square frame is drawn around a rounded control.
class QWidget;

namespace orvane::test {

// `radius` is the corner radius of the control's shape (half its height for a pill or a circle). The
// control's window must be shown; it is made active.
void expectFocusRing(QWidget* control, double radius);

} // namespace orvane::test
