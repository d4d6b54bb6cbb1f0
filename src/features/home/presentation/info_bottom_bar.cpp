/*
 * Builds the bottom bar as a fixed-height row with the version label pushed to the right edge. The
 * label is filled once the version service's answer comes back from the app loop. Until then the
 * label, and versionText, are empty.
 */
#include "features/home/presentation/info_bottom_bar.h"

#include "core/di/service_registry.h"
#include "core/services/version_service.h"
#include "ui/app_theme_data.h"
#include "ui/async/app_loop_task.h"

#include <QHBoxLayout>
#include <QLabel>

namespace orvane::home {

InfoBottomBar::InfoBottomBar(const ui::UiContext& context, QWidget* parent)
    : QWidget(parent), version_(new QLabel(this)) {
    setObjectName("infoBottomBar");
    setProperty("role", "bottomBar");
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(ui::AppThemeData::kBottomBarHeight);
    // In body text, not the grey of secondary texts.
    version_->setObjectName("versionText");

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(ui::AppThemeData::kPageMargin, 0, ui::AppThemeData::kPageMargin, 0);
    row->addStretch(1);
    row->addWidget(version_);

    // The coroutine captures a copy of the registry from the context rather than the widget. Only
    // the continuation, which receives this, touches the label.
    ui::runOnAppLoop(
        context.appLoop, this,
        [registry = context.registry]() -> boost::asio::awaitable<std::string> {
            co_return registry->get<core::VersionService>().version();
        },
        [this](std::string version) { version_->setText(QString::fromStdString(version)); });
}

QString InfoBottomBar::versionText() const {
    return version_->text();
}

} // namespace orvane::home
