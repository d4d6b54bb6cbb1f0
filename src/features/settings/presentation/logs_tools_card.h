#pragma once
// LogsToolsCard: opens the log folder or the latest log file with the desktop's default application.
#include "ui/ui_context.h"
#include "ui/widgets/card.h"

class QPushButton;

namespace orvane::settings {

class LogsToolsCard : public ui::Card {
    Q_OBJECT
public:
    explicit LogsToolsCard(const ui::UiContext& context, QWidget* parent = nullptr);

    QPushButton* openFolderButton() const { return openFolder_; }
    QPushButton* openLatestButton() const { return openLatest_; }

private:
    ui::UiContext context_;
    QPushButton* openFolder_;
    QPushButton* openLatest_;
};

} // namespace orvane::settings
