/*
 * Draws an indeterminate spinner. A 16 ms timer runs only while the widget is shown and advances a
 * frame counter; each paint works out the arc's length and rotation from that counter.
 */
#include "ui/widgets/circular_progress.h"

#include "ui/app_theme_data.h"

#include <QPainter>
#include <QTimer>
#include <QtMath>

namespace orvane::ui {

namespace {
constexpr int kFramesPerTurn = 75; // at 60 frames a second, 1.25 s per turn
}

CircularProgress::CircularProgress(int size, QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setObjectName("circularProgress");
    setFixedSize(size, size);
    timer_->setInterval(16);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Wraps after four turns (300 frames). Because 300 is a multiple of 75, both the span
        // phase and the rotation angle carry on smoothly across the wrap.
        frame_ = (frame_ + 1) % (kFramesPerTurn * 4);
        update();
    });
}

void CircularProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = width() / 8.0;
    const QRectF ring = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    // The arc grows and shrinks while the whole ring turns, as Material's indeterminate indicator does.
    const qreal t = static_cast<qreal>(frame_ % kFramesPerTurn) / kFramesPerTurn;
    // Example: at t = 0 the span is 30 degrees, at t = 0.5 it peaks at 30 + 240 = 270, and at t =
    // 1 it is back to 30.
    const qreal span = 30.0 + 240.0 * (0.5 - 0.5 * qCos(2.0 * M_PI * t));
    const qreal start = -360.0 * frame_ / kFramesPerTurn - 90.0;
    p.setPen(QPen(AppThemeData::primary(), stroke, Qt::SolidLine, Qt::RoundCap));
    // QPainter takes angles in sixteenths of a degree, and a negative span draws clockwise from
    // start.
    p.drawArc(ring, qRound(start * 16), qRound(-span * 16));
}

void CircularProgress::showEvent(QShowEvent*) {
    timer_->start();
}

void CircularProgress::hideEvent(QHideEvent*) {
    timer_->stop();
}

} // namespace orvane::ui
