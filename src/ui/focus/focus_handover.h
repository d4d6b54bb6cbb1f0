#pragma once
// Focus handover: passes the keyboard focus to a chosen widget before the control that holds it is
// disabled or hidden. Left to itself, Qt gives the focus to the next control of the window, and a
// scroll area then scrolls to show that control: the page jumps and the keyboard lands elsewhere.
class QWidget;

namespace orvane::core {

// If the focus is on `leaving` or inside it, gives it to `taker` (shown and enabled, or a parent that
// stands in for a control while it cannot take the focus). Returns whether the focus moved.
bool handFocus(QWidget* leaving, QWidget* taker);

// Enables or disables `control`. While it is disabled, `holder` (an ancestor, such as its card) keeps
// the focus for it, and gives it back when the control is enabled again.
void setEnabledKeepingFocus(QWidget* control, QWidget* holder, bool enabled);

} // namespace orvane::core
