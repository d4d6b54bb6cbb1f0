/*
 * Connects the access-restriction switch and the key-renewal button to the AccessKeyService. Each
 * service call runs as a coroutine on the app loop, and its result comes back to a callback on the
 * card. The constructor lays out the card, wires both controls, then reads the current
 * restriction; isLoading_ starts true, so both controls stay disabled until that read returns.
 * Turning the switch on and renewing the key each wait for a confirmation, while turning it off
 * applies at once. Every change sets isLoading_ and refreshes. On completion it clears isLoading_,
 * refreshes again and emits stateChanged.
 */
#include "features/settings/presentation/security_card.h"

#include "core/di/service_registry.h"
#include "features/api_server/application/access/access_key_service.h"
#include "features/settings/presentation/widgets/card_button.h"
#include "features/settings/presentation/widgets/failure_notice.h"
#include "features/settings/presentation/widgets/settings_card_head.h"
#include "features/settings/presentation/widgets/switch_change.h"
#include "features/settings/presentation/widgets/switch_row.h"
#include "ui/app_theme_data.h"
#include "ui/async/app_loop_task.h"
#include "ui/controllers/common_dialog_controller.h"
#include "ui/focus/focus_handover.h"
#include "ui/widgets/snack_bar.h"
#include "ui/widgets/toggle_switch.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace orvane::settings {

using ui::AppIcons;
using ui::SnackBar;

namespace {
// How long the card's success and failure notices stay on screen, for the toggle and for the
// renewal alike.
constexpr std::chrono::seconds kNoticeDuration(4);
} // namespace

SecurityCard::SecurityCard(const ui::UiContext& context, QWidget* parent)
    : ui::Card(parent), context_(context), switch_(new ui::ToggleSwitch(this)),
      renewButton_(CardButton::make(AppIcons::Kind::refresh, "Renouveler la clé", "raised",
                                    ui::AppThemeData::primary(), this)) {
    setObjectName("securityCard");
    switch_->setObjectName("restrictAccessSwitch");
    renewButton_->setObjectName("renewKeyButton");
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(renewButton_);
    buttons->addStretch();

    auto* column =
        SettingsCardHead::layOut(this, AppIcons::Kind::lock, "Sécurité",
                                 "Une fois l'accès réservé, seuls les appareils qui ont scanné le QR "
                                 "code du serveur peuvent consulter et modifier les photos.");
    column->addLayout(makeSwitchRow("Réserver l'accès aux appareils appairés", switch_, this));
    column->addLayout(buttons);

    // A click that turns the switch on does not apply anything yet: _confirmRestriction puts the
    // switch back to the state in force, and only a confirmed answer calls _handleToggle(true).
    connect(switch_, &ui::ToggleSwitch::clicked, this, [this](bool value) {
        if (value) {
            _confirmRestriction();
        } else {
            _handleToggle(false);
        }
    });
    connect(renewButton_, &QPushButton::clicked, this, [this] { _renewKey(); });
    // refresh runs before the read, so the switch shows off and both controls are disabled while
    // isRestricted_ is still unknown.
    refresh();
    _loadRestricted();
}

void SecurityCard::refresh() {
    // An unknown state (nullopt, before the first read) is shown as not restricted.
    switch_->setChecked(isRestricted_.value_or(false));
    // While the controls are disabled the card keeps the keyboard focus for them: the focus and the
    // page's scroll position stay where the person left them.
    core::setEnabledKeepingFocus(switch_, this, !isLoading_);
    // The renew button is enabled only when no change is under way and access is reserved; while
    // loading, or with the state unknown or open, it stays disabled.
    core::setEnabledKeepingFocus(renewButton_, this, !isLoading_ && isRestricted_.value_or(false));
}

void SecurityCard::_loadRestricted() {
    // A failed read reaches the app loop's error handler; the switch stays disabled.
    ui::runOnAppLoop(
        context_.appLoop, this,
        [registry = context_.registry]() -> boost::asio::awaitable<bool> {
            // The coroutine's bool is handed to the second callback, which is the only place that
            // ends the initial loading state.
            co_return registry->get<api::AccessKeyService>().isRestricted();
        },
        [this](bool restricted) {
            isRestricted_ = restricted;
            isLoading_ = false;
            refresh();
            Q_EMIT stateChanged();
        });
}

// Disables both controls, then lets runSwitchChange run the setter on the app loop. Its callback
// gets the resulting state, stores it and re-enables the controls. The two texts are the notices
// for the reserved and the open state.
void SecurityCard::_handleToggle(bool value) {
    isLoading_ = true;
    refresh();
    runSwitchChange(
        context_.appLoop, this, value,
        [registry = context_.registry, value]() -> boost::asio::awaitable<void> {
            registry->get<api::AccessKeyService>().setRestricted(value);
            co_return;
        },
        [this](bool restricted) {
            isRestricted_ = restricted;
            isLoading_ = false;
            refresh();
            Q_EMIT stateChanged();
        },
        "L'accès est réservé aux appareils appairés.", "L'accès est ouvert à tous les appareils du réseau.",
        kNoticeDuration);
}

void SecurityCard::_confirmRestriction() {
    // Restricting disconnects every device now connected, as renewing the key does: ask first. The
    // switch shows the state in force while the question is open.
    refresh();
    core::CommonDialogController::showConfirmationDialog(
        this, "Réserver l'accès",
        "Tous les appareils connectés seront déconnectés et devront scanner le QR code du serveur. "
        "Voulez-vous réserver l'accès aux appareils appairés ?",
        "Réserver", [this](std::optional<bool> answer) {
            // Only an explicit yes applies the change: a refusal (false) or a dismissal (nullopt)
            // leaves the switch as refresh already reset it.
            if (answer == true) {
                _handleToggle(true);
            }
        });
}

void SecurityCard::_renewKey() {
    core::CommonDialogController::showConfirmationDialog(
        this, "Renouveler la clé",
        "Tous les appareils appairés seront déconnectés et devront scanner à nouveau le QR code. "
        "Voulez-vous renouveler la clé ?",
        "Renouveler", [this](std::optional<bool> answer) {
            // A refusal or a click outside the dialog cancels the renewal with nothing changed.
            if (answer != true) {
                return;
            }
            // The controls are disabled before the call, so a second renewal or a toggle cannot
            // start while this one runs.
            isLoading_ = true;
            refresh();
            ui::runOnAppLoop(
                context_.appLoop, this,
                [registry = context_.registry]() -> boost::asio::awaitable<void> {
                    registry->get<api::AccessKeyService>().renewKey();
                    co_return;
                },
                [this] {
                    isLoading_ = false;
                    refresh();
                    SnackBar::showNotice(this, "Clé renouvelée : appairez à nouveau vos appareils.",
                                         SnackBar::Kind::success, kNoticeDuration);
                    Q_EMIT stateChanged();
                },
                [this](std::exception_ptr error) {
                    isLoading_ = false;
                    refresh();
                    showFailureNotice(this, error, kNoticeDuration);
                    Q_EMIT stateChanged();
                });
        });
}

} // namespace orvane::settings
