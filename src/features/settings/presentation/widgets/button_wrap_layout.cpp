/*
 * Places buttons left to right at their size hints and wraps them onto further rows when the width
 * runs out. arrange both positions the items (apply true) and measures the height needed for a
 * given width (apply false). Empty items are skipped everywhere.
 */
#include "features/settings/presentation/widgets/button_wrap_layout.h"

#include <QWidget>

#include <algorithm>

namespace orvane::settings {

QSize ButtonWrapLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : items()) {
        if (!item->isEmpty()) {
            // The single-row width: buttons 120 and 90 wide give 120 + 8 + 90 = 218.
            width += (width > 0 ? kSpacing : 0) + item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
    }
    return {width, height};
}

// The widest single item, since every item can sit alone on its own row.
QSize ButtonWrapLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : items()) {
        if (!item->isEmpty()) {
            size = size.expandedTo(item->minimumSize());
        }
    }
    return size;
}

int ButtonWrapLayout::arrange(const QRect& rect, bool apply) const {
    int x = rect.left();
    int y = rect.top();
    int rowHeight = 0;
    for (QLayoutItem* item : items()) {
        if (item->isEmpty()) {
            continue;
        }
        const QSize size = item->sizeHint().boundedTo(QSize(rect.width(), QWIDGETSIZE_MAX));
        // A new row starts only when the current one already holds an item. An item wider than the
        // rect is still placed, cut to the rect's width by boundedTo.
        if (x > rect.left() && x + size.width() > rect.right() + 1) {
            x = rect.left();
            y += rowHeight + kSpacing;
            rowHeight = 0;
        }
        if (apply) {
            item->setGeometry(QRect(QPoint(x, y), size));
        }
        x += size.width() + kSpacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    // The total height used: the last row's top plus its height, measured from the rect's top.
    return y + rowHeight - rect.top();
}

} // namespace orvane::settings
