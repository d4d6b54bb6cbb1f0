/*
 * Builds the home page as a column of title bar, body and bottom bar. The body switches between
 * the no-folder notice and the server status card. The source folder path is read on the app loop
 * and applied on the Qt side. rebuildBody then shows the card when a path exists and the notice
 * otherwise, and sourceFolderLoaded is emitted. Before the first read completes the path is empty,
 * so the notice shows first. Opening settings from the notice gives the page stack a callback that
 * reads the path again.
 */
#include "features/home/presentation/home_page.h"

#include "core/di/service_registry.h"
#include "features/api_server/presentation/api_server_status_card.h"
#include "features/home/presentation/home_app_bar.h"
#include "features/home/presentation/info_bottom_bar.h"
#include "features/home/presentation/no_source_folder_view.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"
#include "features/settings/presentation/settings_page.h"
#include "ui/app_theme_data.h"
#include "ui/async/app_loop_task.h"
#include "ui/widgets/page_stack.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvane::home {

HomePage::HomePage(const ui::UiContext& context, ui::PageStack& pages, QWidget* parent)
    : ui::Page(parent), context_(context), pages_(pages), appBar_(new HomeAppBar(context, pages, this)),
      body_(new QWidget(this)), bodyLayout_(new QVBoxLayout(body_)),
      bottomBar_(new InfoBottomBar(context, this)) {
    setObjectName("homePage");
    body_->setObjectName("homeBody");
    // Notices float over the bottom of the body, above the bottom bar.
    body_->setProperty("noticeHost", true);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(appBar_);
    column->addWidget(body_, 1);
    column->addWidget(bottomBar_);

    // Runs before the read so the body is never empty: with no path yet it shows the notice.
    rebuildBody();
    _loadSourceFolder();
}

void HomePage::_loadSourceFolder() {
    // A failure is left to the app loop's unhandled-error handler, which logs it; the body stays.
    ui::runOnAppLoop(
        context_.appLoop, this,
        [registry = context_.registry]() -> boost::asio::awaitable<std::optional<std::string>> {
            co_return co_await registry->get<settings::ISourceFolderRepository>().getSourceFolderPath();
        },
        [this](std::optional<std::string> path) {
            sourceFolderPath_ = std::move(path);
            rebuildBody();
            Q_EMIT sourceFolderLoaded();
        });
}

void HomePage::_navigateToSettings() {
    // The callback may run after this page is gone. The QPointer then reads null and the reload is
    // skipped.
    QPointer<HomePage> self(this);
    pages_.push(new settings::SettingsPage(context_), [self] {
        if (self) {
            self->_loadSourceFolder();
        }
    });
}

void HomePage::rebuildBody() {
    const bool showCard = sourceFolderPath_.has_value();
    // When card_ is already set, a later read that also returns a path changes nothing, so the
    // card keeps its state across reloads.
    if (showCard && card_ == nullptr) {
        if (notice_ != nullptr) {
            notice_->hide();
            // Hidden at once and freed only when control returns to the event loop.
            notice_->deleteLater();
            notice_ = nullptr;
        }
        cardScroll_ = new QScrollArea(body_);
        cardScroll_->setObjectName("cardScroll");
        cardScroll_->setWidgetResizable(true);
        cardScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        const int margin = ui::AppThemeData::kPageMargin;
        layout->setContentsMargins(margin, margin, margin, margin);
        card_ = new api::ApiServerStatusCard(context_, column);
        layout->addWidget(card_);
        layout->addStretch(1);
        cardScroll_->setWidget(column);
        bodyLayout_->addWidget(cardScroll_);
    } else if (!showCard && notice_ == nullptr) {
        // The card is discarded with its state; it starts afresh when shown again.
        if (cardScroll_ != nullptr) {
            cardScroll_->hide();
            cardScroll_->deleteLater();
            cardScroll_ = nullptr;
        }
        // card_ lives inside the scroll area's widget and is freed with cardScroll_, so only the
        // pointer needs clearing here.
        card_ = nullptr;
        notice_ = new NoSourceFolderView([this] { _navigateToSettings(); }, body_);
        bodyLayout_->addWidget(notice_);
    }
}

} // namespace orvane::home
