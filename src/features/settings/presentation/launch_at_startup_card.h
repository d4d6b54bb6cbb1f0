#pragma once
// LaunchAtStartupCard: the switch that makes the program start when the user logs in. It is disabled
// while the state is read or changed, so that changes never overlap.
#include "ui/ui_context.h"
#include "ui/widgets/card.h"

#include <optional>

namespace orvane::ui {
class ToggleSwitch;
}

namespace orvane::settings {

class LaunchAtStartupCard : public ui::Card {
    Q_OBJECT
public:
    explicit LaunchAtStartupCard(const ui::UiContext& context, QWidget* parent = nullptr);

    ui::ToggleSwitch* toggle() const { return switch_; }
    bool isLoading() const { return isLoading_; }

Q_SIGNALS:
    void stateChanged();

private:
    void _loadEnabled();
    void _handleToggle(bool value);
    void refresh();

    ui::UiContext context_;
    std::optional<bool> isEnabled_;
    bool isLoading_ = true;
    ui::ToggleSwitch* switch_;
};

} // namespace orvane::settings
