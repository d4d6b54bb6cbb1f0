#pragma once
// AppMenu: the menu button of the home page's title bar (three vertical dots, tooltip "Menu"). Its
// pop-up menu has one entry, "Paramètres", which opens the settings page over the home page.
#include "ui/ui_context.h"

#include <QToolButton>

class QMenu;

namespace orvane::ui {
class PageStack;
}

namespace orvane::home {

class AppMenu : public QToolButton {
    Q_OBJECT
public:
    enum class Action { settings };

    AppMenu(const ui::UiContext& context, ui::PageStack& pages, QWidget* parent = nullptr);

    QMenu* menu() const { return menu_; }

private:
    void openMenu();
    // Opens the settings page; the home page is not reloaded when it closes.
    void _handleMenuAction(Action action);

    ui::UiContext context_;
    ui::PageStack& pages_;
    QMenu* menu_;
};

} // namespace orvane::home
