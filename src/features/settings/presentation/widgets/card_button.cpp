#include "features/settings/presentation/widgets/card_button.h"

#include "ui/app_theme_data.h"

#include <QPainter>
#include <QPushButton>

namespace orvane::settings {

void CardButton::setIcon(QPushButton* button, ui::AppIcons::Kind icon, const QColor& iconColor) {
    // Qt puts 4 pixels between a button's icon and its label; the icon carries 4 more on its right so
    // that the gap is 8, and no wider, which keeps two buttons on one line in a half-width card.
    const qreal ratio = button->devicePixelRatioF();
    QPixmap pixmap(QSize(22, 18) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.drawPixmap(0, 0, ui::AppIcons::pixmap(icon, iconColor, 18, ratio));
    }
    button->setIcon(QIcon(pixmap));
    button->setIconSize(QSize(22, 18));
}

QPushButton* CardButton::make(ui::AppIcons::Kind icon, const QString& text, const char* role,
                              const QColor& iconColor, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setProperty("role", role);
    button->setCursor(Qt::PointingHandCursor);
    setIcon(button, icon, iconColor);
    if (QString(role) != "outlined") {
        ui::AppThemeData::applyElevation(button, 1);
    }
    return button;
}

} // namespace orvane::settings
