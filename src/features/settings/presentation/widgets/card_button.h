#pragma once
// The buttons of the settings cards: an icon and a label, styled by role ("raised", "outlined" or
// "danger"), with an 8-pixel gap after the icon.
#include "ui/app_icons.h"

#include <QColor>

class QPushButton;
class QWidget;

namespace orvane::settings {

class CardButton {
public:
    static QPushButton* make(ui::AppIcons::Kind icon, const QString& text, const char* role,
                             const QColor& iconColor, QWidget* parent = nullptr);
    // Gives `button` another icon (same size and gap).
    static void setIcon(QPushButton* button, ui::AppIcons::Kind icon, const QColor& iconColor);
};

} // namespace orvane::settings
