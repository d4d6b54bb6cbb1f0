#include "features/settings/presentation/widgets/card_flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace orvane::settings {

CardFlowLayout::CardFlowLayout(QWidget* parent) : WrappingLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
}

int CardFlowLayout::columnsFor(int availableWidth) {
    return availableWidth > kTwoColumnsAbove ? 2 : 1;
}

int CardFlowLayout::cardWidthFor(int availableWidth) {
    const int columns = columnsFor(availableWidth);
    return std::max(0, (availableWidth - 2 * kSpacing - (columns - 1) * kSpacing) / columns);
}

QSize CardFlowLayout::sizeHint() const {
    return minimumSize();
}

QSize CardFlowLayout::minimumSize() const {
    // Narrow enough that the page never scrolls sideways. No height of its own: the height is
    // heightForWidth() at the width given, from the cards' real heights. A height taken here for
    // narrow cards would be far taller than the cards at any real width, and a scroll area keeps its
    // body at least that tall, leaving an empty stretch below the last card.
    return {2 * kSpacing + 200, 0};
}

Qt::Orientations CardFlowLayout::expandingDirections() const {
    return {};
}

int CardFlowLayout::arrange(const QRect& rect, bool apply) const {
    const int columns = columnsFor(rect.width());
    const int cardWidth = cardWidthFor(rect.width());
    int y = rect.top() + kSpacing;
    int rowHeight = 0;
    int column = 0;
    for (QLayoutItem* item : items()) {
        if (item->isEmpty()) {
            continue;
        }
        const int height =
            item->hasHeightForWidth() ? item->heightForWidth(cardWidth) : item->sizeHint().height();
        if (apply) {
            const int x = rect.left() + kSpacing + column * (cardWidth + kSpacing);
            item->setGeometry(QRect(x, y, cardWidth, height));
        }
        rowHeight = std::max(rowHeight, height);
        if (++column == columns) {
            y += rowHeight + kSpacing;
            rowHeight = 0;
            column = 0;
        }
    }
    if (column != 0) {
        y += rowHeight + kSpacing;
    }
    return y - rect.top();
}

} // namespace orvane::settings
