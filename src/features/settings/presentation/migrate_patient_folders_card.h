#pragma once
// MigratePatientFoldersCard: renames every patient folder of every user of the source folder to the
// current naming form, user after user, and tells how many folders changed.
#include "features/settings/presentation/widgets/card_error_box.h"
#include "ui/ui_context.h"
#include "ui/widgets/card.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace orvane::ui {
class CircularProgress;
}
namespace orvane::core {
class ServiceRegistry;
}

namespace orvane::settings {

class MigratePatientFoldersCard : public ui::Card {
    Q_OBJECT
public:
    explicit MigratePatientFoldersCard(const ui::UiContext& context, QWidget* parent = nullptr);

    // The ids of the source folder's user folders, in the listing's order; none without a folder.
    static boost::asio::awaitable<std::vector<std::string>> _getAllUserIds(core::ServiceRegistry& registry);

    bool isMigrating() const { return isMigrating_; }
    QPushButton* migrateButton() const { return button_; }
    ui::CircularProgress* spinner() const { return spinner_; }
    QFrame* errorBox() const { return errorBox_; }
    QLabel* errorText() const { return errorBox_->text(); }

Q_SIGNALS:
    void stateChanged();

private:
    void _startMigration();
    void migrate();
    void refresh();

    ui::UiContext context_;
    bool isMigrating_ = false;
    std::optional<QString> errorMessage_;
    CardErrorBox* errorBox_;
    QPushButton* button_;
    ui::CircularProgress* spinner_;
};

} // namespace orvane::settings
