#include "features/settings/presentation/widgets/overlay_scroll_area.h"

#include <QScrollBar>

namespace orvane::settings {

OverlayScrollArea::OverlayScrollArea(QWidget* parent)
    : QScrollArea(parent), overlay_(new QScrollBar(Qt::Vertical, this)) {
    // The area keeps computing its range, wheel and keyboard steps on its own bar; that bar is never
    // laid out, so the viewport keeps the whole width.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    overlay_->setObjectName("overlayScrollBar");
    overlay_->hide();
    QScrollBar* own = verticalScrollBar();
    connect(own, &QScrollBar::rangeChanged, this, &OverlayScrollArea::followRange);
    connect(own, &QScrollBar::valueChanged, overlay_, &QScrollBar::setValue);
    connect(overlay_, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
}

void OverlayScrollArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    followRange();
    place();
}

void OverlayScrollArea::followRange() {
    const QScrollBar* own = verticalScrollBar();
    overlay_->setRange(own->minimum(), own->maximum());
    // The area sets the page step after the range, so it is taken from the viewport itself.
    overlay_->setPageStep(viewport()->height());
    overlay_->setSingleStep(own->singleStep());
    overlay_->setValue(own->value());
    overlay_->setVisible(own->maximum() > own->minimum());
    place();
}

void OverlayScrollArea::place() {
    const QRect area = viewport()->geometry();
    const int width = overlay_->sizeHint().width();
    overlay_->setGeometry(area.right() + 1 - width, area.top(), width, area.height());
    overlay_->raise();
}

} // namespace orvane::settings
