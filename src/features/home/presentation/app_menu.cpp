/*
 * A tool button that opens a pop-up menu below itself when clicked. Each menu action stores its
 * Action value as data, and the menu's triggered signal turns that value back into an Action for
 * _handleMenuAction.
 */
#include "features/home/presentation/app_menu.h"

#include "features/settings/presentation/settings_page.h"
#include "ui/app_icons.h"
#include "ui/app_theme_data.h"
#include "ui/widgets/page_stack.h"

#include <QMenu>

namespace orvane::home {

using ui::AppIcons;
using ui::AppThemeData;

AppMenu::AppMenu(const ui::UiContext& context, ui::PageStack& pages, QWidget* parent)
    : QToolButton(parent), context_(context), pages_(pages), menu_(new QMenu(this)) {
    setObjectName("appMenu");
    setIcon(AppIcons::icon(AppIcons::Kind::moreVert, AppThemeData::onPrimary()));
    setIconSize(QSize(24, 24));
    setToolTip("Menu");
    setCursor(Qt::PointingHandCursor);

    menu_->setObjectName("appMenuPopup");
    QAction* settings = menu_->addAction(
        AppIcons::icon(AppIcons::Kind::settings, AppThemeData::onSurfaceVariant()), "Paramètres");
    settings->setObjectName("settingsAction");
    // The int read back in the triggered handler. A new entry needs its own enum value and a case
    // in _handleMenuAction.
    settings->setData(static_cast<int>(Action::settings));
    connect(menu_, &QMenu::triggered, this,
            [this](QAction* action) { _handleMenuAction(static_cast<Action>(action->data().toInt())); });
    connect(this, &QToolButton::clicked, this, &AppMenu::openMenu);
}

void AppMenu::openMenu() {
    // Below the button, its right edge on the button's right edge.
    const QSize size = menu_->sizeHint();
    // Example: a button 40 wide with a menu 200 wide puts the menu's left edge at x = -160 in
    // button coordinates.
    menu_->popup(mapToGlobal(QPoint(width() - size.width(), height())));
}

void AppMenu::_handleMenuAction(Action action) {
    switch (action) {
    case Action::settings:
        pages_.push(new settings::SettingsPage(context_));
        break;
    }
}

} // namespace orvane::home
