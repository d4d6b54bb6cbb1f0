/*
 * Builds the settings page. An app bar relays its back press as the page's backRequested, and
 * below it a scroll area holds a body that lays out the cards through a CardFlowLayout. The cards
 * are created in one fixed order, with the page's UiContext, and are added to the flow and kept in
 * cards_ in that same order. A PageWheelGuard is attached to the scroll area and set to guard the
 * body.
 */
#include "features/settings/presentation/settings_page.h"

#include "features/settings/presentation/check_updates_card.h"
#include "features/settings/presentation/launch_at_startup_card.h"
#include "features/settings/presentation/logs_tools_card.h"
#include "features/settings/presentation/migrate_patient_folders_card.h"
#include "features/settings/presentation/regenerate_images_card.h"
#include "features/settings/presentation/security_card.h"
#include "features/settings/presentation/source_folder_card.h"
#include "features/settings/presentation/widgets/card_flow_layout.h"
#include "features/settings/presentation/widgets/overlay_scroll_area.h"
#include "features/settings/presentation/widgets/page_wheel_guard.h"
#include "ui/widgets/app_bar.h"

#include <QVBoxLayout>

namespace orvane::settings {

SettingsPage::SettingsPage(const ui::UiContext& context, QWidget* parent)
    : ui::Page(parent), context_(context), appBar_(new ui::AppBar("Paramètres", this)),
      scroll_(new OverlayScrollArea(this)) {
    setObjectName("settingsPage");
    // Notices float over the bottom of the page.
    setProperty("noticeHost", true);
    connect(appBar_, &ui::AppBar::backPressed, this, &ui::Page::backRequested);

    auto* body = new QWidget;
    body->setObjectName("settingsBody");
    auto* flow = new CardFlowLayout(body);
    // The cards are made without a parent. They get their parent when they are added to the flow
    // layout on the body below, and cards() returns them in this order.
    cards_ = {new SourceFolderCard(context_),     new LaunchAtStartupCard(context_),
              new RegenerateImagesCard(context_), new MigratePatientFoldersCard(context_),
              new CheckUpdatesCard(context_),     new LogsToolsCard(context_),
              new SecurityCard(context_)};
    for (QWidget* card : cards_) {
        flow->addWidget(card);
    }
    scroll_->setObjectName("settingsScroll");
    // A resizable widget makes the body follow the viewport's width, so the flow layout places the
    // cards from the width actually available.
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(body);
    (new PageWheelGuard(scroll_))->guard(body);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(appBar_);
    // Stretch factor 1: the scroll area takes all the height left under the app bar.
    column->addWidget(scroll_, 1);
}

} // namespace orvane::settings
