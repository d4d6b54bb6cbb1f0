/*
 * Answers heightForWidth by running arrange() on a rectangle of zero height without placing
 * anything, and setGeometry by running it again with placement.
 */
#include "features/settings/presentation/widgets/wrapping_layout.h"

namespace orvane::settings {

bool WrappingLayout::hasHeightForWidth() const {
    return true;
}

int WrappingLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

void WrappingLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

} // namespace orvane::settings
