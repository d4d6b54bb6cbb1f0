#pragma once
// CheckUpdatesCard: the update channel ("stable" or "beta") and a button that asks the updater for a
// check at once; the updater shows the outcome in its own windows.
#include "ui/ui_context.h"
#include "ui/widgets/card.h"

#include <string>

class QComboBox;
class QPushButton;

namespace orvane::settings {

class CheckUpdatesCard : public ui::Card {
    Q_OBJECT
public:
    explicit CheckUpdatesCard(const ui::UiContext& context, QWidget* parent = nullptr);

    QComboBox* channelField() const { return channelField_; }
    QPushButton* checkButton() const { return checkButton_; }
    const std::string& channel() const { return channel_; }

private:
    void _loadChannel();
    void _handleChannelChange(const std::string& channel);
    void refresh();

    ui::UiContext context_;
    std::string channel_ = "stable";
    QComboBox* channelField_;
    QPushButton* checkButton_;
};

} // namespace orvane::settings
