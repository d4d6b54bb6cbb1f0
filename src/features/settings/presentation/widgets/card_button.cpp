#include "features/settings/presentation/widgets/card_button.h"

#include "app/presentation/app_theme_data.h"

#include <QPainter>
#include <QPushButton>

namespace orvane::settings {

void CardButton::setIcon(QPushButton* button, ui::AppIcons::Kind icon, const QColor& iconColor) {
    // The icon carries an 8-pixel gap on its right, which the button style does not give.
    const qreal ratio = button->devicePixelRatioF();
    QPixmap pixmap(QSize(26, 18) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.drawPixmap(0, 0, ui::AppIcons::pixmap(icon, iconColor, 18, ratio));
    }
    button->setIcon(QIcon(pixmap));
    button->setIconSize(QSize(26, 18));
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
