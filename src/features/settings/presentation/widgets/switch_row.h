#pragma once
// The row of a settings switch: its title, wrapping when the card is narrow, with the switch at the
// right end.
#include <QString>

class QHBoxLayout;
class QWidget;

namespace orvane::ui {
class ToggleSwitch;
}

namespace orvane::settings {

// The row, its title label a child of `parent` (named "switchTitle", as the theme styles it).
QHBoxLayout* makeSwitchRow(const QString& title, ui::ToggleSwitch* toggle, QWidget* parent);

} // namespace orvane::settings
