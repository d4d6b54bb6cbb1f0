#pragma once
// SettingsPage: the second page of the window, opened over the home page and closed with the back
// button of its title bar. Its scrollable body holds the six settings cards in one or two columns;
// the cards are made with the page, so they read their values afresh each time it opens. The wheel
// scrolls the body even over a drop-down; the scroll bar floats in the body's right margin.
#include "ui/ui_context.h"
#include "ui/widgets/page.h"

#include <QList>

class QScrollArea;

namespace orvane::ui {
class AppBar;
}

namespace orvane::settings {

class SettingsPage : public ui::Page {
    Q_OBJECT
public:
    explicit SettingsPage(const ui::UiContext& context, QWidget* parent = nullptr);

    ui::AppBar* appBar() const { return appBar_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The cards in their order on the page.
    const QList<QWidget*>& cards() const { return cards_; }

private:
    ui::UiContext context_;
    ui::AppBar* appBar_;
    QScrollArea* scroll_;
    QList<QWidget*> cards_;
};

} // namespace orvane::settings
