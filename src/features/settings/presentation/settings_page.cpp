#include "features/settings/presentation/settings_page.h"

#include "app/presentation/app_theme_data.h"
#include "app/presentation/widgets/app_bar.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane::settings {

SettingsPage::SettingsPage(const ui::UiContext& context, QWidget* parent)
    : ui::Page(parent), context_(context), appBar_(new ui::AppBar("Paramètres", this)),
      cards_(new QVBoxLayout) {
    setObjectName("settingsPage");
    // Notices float over the bottom of the page.
    setProperty("noticeHost", true);
    connect(appBar_, &ui::AppBar::backPressed, this, &ui::Page::backRequested);

    auto* body = new QWidget;
    body->setObjectName("settingsBody");
    const int margin = ui::AppThemeData::kPageMargin;
    cards_->setContentsMargins(margin, margin, margin, margin);
    cards_->setSpacing(margin);
    cards_->addStretch();
    body->setLayout(cards_);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setWidget(body);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(appBar_);
    column->addWidget(scroll, 1);
}

} // namespace orvane::settings
