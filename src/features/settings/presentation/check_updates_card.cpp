/*
 * Builds the updates card: a channel field whose entries carry the item data "stable" and "beta",
 * and a button that starts an updater check. The constructor shows the default channel_ at once,
 * then reads the updater's channel on the app loop; the answer lands in channel_ and refresh()
 * selects it. A choice the person makes is written to the updater and the feed address renewed
 * before channel_ follows it. Every service call goes through the registry captured by the
 * coroutines, never through the card itself.
 */
#include "features/settings/presentation/check_updates_card.h"

#include "core/di/service_registry.h"
#include "core/services/auto_updater_service.h"
#include "features/settings/presentation/widgets/card_button.h"
#include "features/settings/presentation/widgets/settings_card_head.h"
#include "ui/app_theme_data.h"
#include "ui/async/app_loop_task.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace orvane::settings {

using ui::AppIcons;
using ui::AppThemeData;

CheckUpdatesCard::CheckUpdatesCard(const ui::UiContext& context, QWidget* parent)
    : ui::Card(parent), context_(context), channelField_(new QComboBox(this)),
      checkButton_(CardButton::make(AppIcons::Kind::refresh, "Vérifier les mises à jour", "raised",
                                    AppThemeData::primary(), this)) {
    setObjectName("checkUpdatesCard");
    checkButton_->setObjectName("checkUpdatesButton");
    channelField_->setObjectName("channelField");
    // A styled delegate, so that the list's rows take the theme's height and padding.
    channelField_->setItemDelegate(new QStyledItemDelegate(channelField_));
    // The item data, not the shown text, is what the updater receives; _handleChannelChange reads
    // it by index.
    channelField_->addItem("Stable", "stable");
    channelField_->addItem("Beta", "beta");
    auto* fieldLabel = new QLabel("Canal de mise à jour", this);
    fieldLabel->setObjectName("channelLabel");
    fieldLabel->setProperty("role", "caption");
    fieldLabel->setBuddy(channelField_);

    auto* column = SettingsCardHead::layOut(this, AppIcons::Kind::systemUpdate, "Mises à jour",
                                            "Vérifiez si une mise à jour est disponible pour rester à jour.");
    auto* field = new QVBoxLayout;
    field->setSpacing(4);
    field->addWidget(fieldLabel);
    field->addWidget(channelField_);
    column->addLayout(field);
    column->addWidget(checkButton_, 0, Qt::AlignLeft);

    // QComboBox::activated fires only for a choice the user makes, so refresh()'s setCurrentIndex
    // never loops back into a channel change.
    connect(channelField_, &QComboBox::activated, this, [this](int index) {
        _handleChannelChange(channelField_->itemData(index).toString().toStdString());
    });
    connect(checkButton_, &QPushButton::clicked, this, [this] {
        // The updater reports the outcome itself; failures reach the app loop's error handler.
        ui::runOnAppLoop(
            context_.appLoop, this,
            [registry = context_.registry]() -> boost::asio::awaitable<void> {
                co_await registry->get<core::AutoUpdaterService>().checkForUpdates(false);
            },
            [] {});
    });
    // Shows the default "stable" until _loadChannel's answer arrives.
    refresh();
    _loadChannel();
}

void CheckUpdatesCard::refresh() {
    // findData gives -1 for a channel with no entry, e.g. "nightly"; the field then falls back to
    // index 0, Stable, while channel_ keeps the read value.
    const int index = channelField_->findData(QString::fromStdString(channel_));
    channelField_->setCurrentIndex(index < 0 ? 0 : index);
}

void CheckUpdatesCard::_loadChannel() {
    ui::runOnAppLoop(
        context_.appLoop, this,
        [registry = context_.registry]() -> boost::asio::awaitable<std::string> {
            co_return co_await registry->get<core::AutoUpdaterService>().getChannel();
        },
        [this](std::string channel) {
            channel_ = std::move(channel);
            refresh();
        });
}

void CheckUpdatesCard::_handleChannelChange(const std::string& channel) {
    // An entry without item data yields an empty string, which changes nothing.
    if (channel.empty()) {
        return;
    }
    // Failures of either step reach the app loop's error handler.
    ui::runOnAppLoop(
        context_.appLoop, this,
        [registry = context_.registry, channel]() -> boost::asio::awaitable<void> {
            auto& updater = registry->get<core::AutoUpdaterService>();
            co_await updater.setChannel(channel);
            // Runs only after setChannel has completed without throwing.
            co_await updater.updateFeedUrl();
        },
        [this, channel] {
            // channel_ follows the pick only once both steps have succeeded.
            channel_ = channel;
            refresh();
        });
}

} // namespace orvane::settings
