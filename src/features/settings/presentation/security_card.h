#pragma once
// SecurityCard: reserves the server to the devices paired through its QR code, and renews their key;
// both disconnect the devices until they pair again, and so both ask for a confirmation first. Changes apply
// at once, also while the server runs. The switch and the button are disabled while a change is under way.
#include "ui/ui_context.h"
#include "ui/widgets/card.h"

#include <optional>

class QPushButton;

namespace orvane::ui {
class ToggleSwitch;
}

namespace orvane::settings {

class SecurityCard : public ui::Card {
    Q_OBJECT
public:
    explicit SecurityCard(const ui::UiContext& context, QWidget* parent = nullptr);

    ui::ToggleSwitch* toggle() const { return switch_; }
    QPushButton* renewButton() const { return renewButton_; }
    bool isLoading() const { return isLoading_; }

Q_SIGNALS:
    // The switch or the key changed (or a change failed), after its notice.
    void stateChanged();

private:
    void _loadRestricted();
    void _confirmRestriction();
    void _handleToggle(bool value);
    void _renewKey();
    void refresh();

    ui::UiContext context_;
    std::optional<bool> isRestricted_;
    bool isLoading_ = true;
    ui::ToggleSwitch* switch_;
    QPushButton* renewButton_;
};

} // namespace orvane::settings
