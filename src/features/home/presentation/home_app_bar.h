#pragma once
// HomeAppBar: the home page's green title bar (56 pixels): the logo on the left, the menu on the right.
#include "ui/ui_context.h"

#include <QWidget>

class QLabel;

namespace orvane::ui {
class PageStack;
}

namespace orvane::home {

class AppMenu;

class HomeAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kLogoResource = ":/assets/icons/logo-transparent.png";

    HomeAppBar(const ui::UiContext& context, ui::PageStack& pages, QWidget* parent = nullptr);

    AppMenu* menu() const { return menu_; }
    QLabel* logo() const { return logo_; }

private:
    QLabel* logo_;
    AppMenu* menu_;
};

} // namespace orvane::home
