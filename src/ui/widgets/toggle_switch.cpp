/*
 * Paints the switch by hand. The widget has a fixed size policy, and its size hint is the 52 by 32
 * track plus room for a focus ring on every side. Each paint centres the track, draws the ring
 * while the switch has focus, then draws the track and a thumb whose size, side and colours follow
 * the checked state.
 */
#include "ui/widgets/toggle_switch.h"

#include "ui/app_theme_data.h"

#include <QPainter>

namespace orvane::ui {

namespace {
// The track, and around it the room for the focus ring: a gap of 2 pixels, then the ring.
constexpr QSize kTrack(52, 32);
constexpr int kRingGap = 2;
constexpr int kRingRoom = kRingGap + AppThemeData::kFocusRingWidth;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const {
    // Each side gains kRingGap (2) plus the ring width, so the ring never draws outside the
    // widget.
    return kTrack + QSize(2 * kRingRoom, 2 * kRingRoom);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(QPointF(0, 0), QSizeF(kTrack))
                           .translated((width() - kTrack.width()) / 2.0, (height() - kTrack.height()) / 2.0);
    if (hasFocus()) {
        // A ring that follows the track's rounded shape, a little outside it.
        const qreal half = AppThemeData::kFocusRingWidth / 2.0;
        // Inset by half the pen width, because the stroke is centred on the path; its outer edge
        // then meets the edge of the reserved room.
        const QRectF ring =
            box.adjusted(-kRingRoom + half, -kRingRoom + half, kRingRoom - half, kRingRoom - half);
        p.setPen(QPen(AppThemeData::focusRing(), AppThemeData::kFocusRingWidth));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
    // The 1-pixel inset keeps the unchecked track's 2-pixel outline, centred on the path, inside
    // box.
    const QRectF track = box.adjusted(1, 1, -1, -1);
    // Set after the ring is drawn, so only the track and thumb fade to 0.38 when disabled.
    const qreal opacity = isEnabled() ? 1.0 : 0.38;
    p.setOpacity(opacity);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(AppThemeData::primary());
    } else {
        p.setPen(QPen(AppThemeData::onSurfaceVariant(), 2));
        p.setBrush(AppThemeData::outlineVariant());
    }
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal radius = isChecked() ? 12 : 8;
    // Checked: a thumb of radius 12 centred 16 from the right, so its edge is 4 pixels in.
    // Unchecked: a thumb of radius 8 centred 14 from the left, so its edge is 6 pixels in.
    const qreal cx = isChecked() ? track.right() - 4 - 12 : track.left() + 4 + 10;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? AppThemeData::onPrimary() : AppThemeData::onSurfaceVariant());
    p.drawEllipse(QPointF(cx, track.center().y()), radius, radius);
}

} // namespace orvane::ui
