/*
 * Marks the widget with role "page" so the style sheet paints its background.
 */
#include "ui/widgets/page.h"

namespace orvane::ui {

Page::Page(QWidget* parent) : QWidget(parent) {
    setProperty("role", "page");
    setAttribute(Qt::WA_StyledBackground);
}

} // namespace orvane::ui
