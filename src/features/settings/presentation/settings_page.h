#pragma once
// SettingsPage: the second page of the window, opened over the home page and closed with the back
// button of its title bar. Its body holds the settings cards.
#include "app/presentation/ui_context.h"
#include "app/presentation/widgets/page.h"

class QVBoxLayout;

namespace orvane::ui {
class AppBar;
}

namespace orvane::settings {

class SettingsPage : public ui::Page {
    Q_OBJECT
public:
    explicit SettingsPage(const ui::UiContext& context, QWidget* parent = nullptr);

    ui::AppBar* appBar() const { return appBar_; }

private:
    ui::UiContext context_;
    ui::AppBar* appBar_;
    // The column of cards, inside a scroll area with a margin of 16.
    QVBoxLayout* cards_;
};

} // namespace orvane::settings
