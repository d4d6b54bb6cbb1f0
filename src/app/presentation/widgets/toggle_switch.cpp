/*
 * A checkable button painted as a switch: a pill-shaped track with a round knob, large and on the
 * right when checked, small and on the left when not.
 */
#include "app/presentation/widgets/toggle_switch.h"

#include "app/presentation/app_theme_data.h"

#include <QPainter>

namespace orvane::ui {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    return {52, 32};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1-pixel inset keeps the 2-pixel outline, which is centred on the track edge, inside the
    // widget.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    // A disabled switch is drawn at 38 % opacity throughout.
    const qreal opacity = isEnabled() ? 1.0 : 0.38;
    p.setOpacity(opacity);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(AppThemeData::primary());
    } else {
        p.setPen(QPen(AppThemeData::onSurfaceVariant(), 2));
        p.setBrush(AppThemeData::outlineVariant());
    }
    // A corner radius of half the height gives round ends.
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal radius = isChecked() ? 12 : 8;
    // At the 52×32 size hint the track runs from 1 to 51. Checked, the knob centre is at 51 - 16 =
    // 35 with radius 12; unchecked, it is at 1 + 14 = 15 with radius 8.
    const qreal cx = isChecked() ? track.right() - 4 - 12 : track.left() + 4 + 10;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? AppThemeData::onPrimary() : AppThemeData::onSurfaceVariant());
    p.drawEllipse(QPointF(cx, track.center().y()), radius, radius);
}

} // namespace orvane::ui
