/*
 * Shows the start-at-login switch and keeps it in step with the launch-at-startup service. The
 * constructor reads the current state on the app loop, and each click disables the switch while
 * runSwitchChange applies the new value and hands back the resulting state. isLoading_ starts
 * true, so the switch cannot be used until the first read ends; every refresh() emits
 * stateChanged.
 */
#include "features/settings/presentation/launch_at_startup_card.h"

#include "core/di/service_registry.h"
#include "core/platform/platform_name.h"
#include "core/services/launch_at_startup_service.h"
#include "features/settings/presentation/widgets/settings_card_head.h"
#include "features/settings/presentation/widgets/switch_change.h"
#include "features/settings/presentation/widgets/switch_row.h"
#include "ui/async/app_loop_task.h"
#include "ui/focus/focus_handover.h"
#include "ui/widgets/toggle_switch.h"

#include <QVBoxLayout>

#include <chrono>

namespace orvane::settings {

namespace {
constexpr std::chrono::seconds kNoticeDuration(4);
}

LaunchAtStartupCard::LaunchAtStartupCard(const ui::UiContext& context, QWidget* parent)
    : ui::Card(parent), context_(context), switch_(new ui::ToggleSwitch(this)) {
    setObjectName("launchAtStartupCard");
    switch_->setObjectName("launchAtStartupSwitch");
    auto* column = SettingsCardHead::layOut(
        this, ui::AppIcons::Kind::power, "Démarrer au lancement",
        QString("Lancer automatiquement l'application au démarrage de %1.").arg(core::kPlatformDisplayName));
    column->addLayout(makeSwitchRow("Activer le démarrage automatique", switch_, this));

    connect(switch_, &ui::ToggleSwitch::clicked, this, [this](bool value) { _handleToggle(value); });
    refresh();
    _loadEnabled();
}

void LaunchAtStartupCard::refresh() {
    // An unknown state, before the first read, shows as off. Because the switch is set from
    // isEnabled_, during a change it shows the last known state rather than the clicked one.
    switch_->setChecked(isEnabled_.value_or(false));
    // While the switch is disabled its card keeps the keyboard focus for it: the focus and the page's
    // scroll position stay where the person left them.
    core::setEnabledKeepingFocus(switch_, this, !isLoading_);
    Q_EMIT stateChanged();
}

void LaunchAtStartupCard::_loadEnabled() {
    // A failed read reaches the app loop's error handler; the switch stays disabled.
    ui::runOnAppLoop(
        context_.appLoop, this,
        [registry = context_.registry]() -> boost::asio::awaitable<bool> {
            co_return co_await registry->get<core::LaunchAtStartupService>().isEnabled();
        },
        [this](bool enabled) {
            isEnabled_ = enabled;
            isLoading_ = false;
            refresh();
        });
}

void LaunchAtStartupCard::_handleToggle(bool value) {
    // Disabling the switch first means a second click cannot start a change while one is running.
    isLoading_ = true;
    refresh();
    runSwitchChange(
        context_.appLoop, this, value,
        [registry = context_.registry, value]() -> boost::asio::awaitable<void> {
            co_await registry->get<core::LaunchAtStartupService>().setEnabled(value);
        },
        [this](bool enabled) {
            // isEnabled_ takes the state handed back by runSwitchChange, not the clicked value.
            isEnabled_ = enabled;
            isLoading_ = false;
            refresh();
        },
        "L'application se lancera au démarrage de votre ordinateur.",
        "L'application ne se lancera plus au démarrage de votre ordinateur.", kNoticeDuration);
}

} // namespace orvane::settings
