#pragma once
// HomePage: the first page of the window. Title bar, bottom bar with the version, and a body that
// shows the server status card when a source folder is set and a notice asking for one otherwise.
// The folder is read once when the page is made, and again after a settings page opened from the
// notice is closed (not after one opened from the menu).
#include "ui/ui_context.h"
#include "ui/widgets/page.h"

#include <optional>
#include <string>

class QScrollArea;
class QVBoxLayout;

namespace orvane::ui {
class PageStack;
}
namespace orvane::api {
class ApiServerStatusCard;
}

namespace orvane::home {

class HomeAppBar;
class InfoBottomBar;
class NoSourceFolderView;

class HomePage : public ui::Page {
    Q_OBJECT
public:
    HomePage(const ui::UiContext& context, ui::PageStack& pages, QWidget* parent = nullptr);

    const std::optional<std::string>& sourceFolderPath() const { return sourceFolderPath_; }
    HomeAppBar* appBar() const { return appBar_; }
    InfoBottomBar* bottomBar() const { return bottomBar_; }
    // What the body shows: exactly one of the two is not null.
    NoSourceFolderView* noSourceFolderView() const { return notice_; }
    api::ApiServerStatusCard* statusCard() const { return card_; }

Q_SIGNALS:
    // A read of the source folder has been applied to the page.
    void sourceFolderLoaded();

private:
    void _loadSourceFolder();
    void _navigateToSettings();
    // Shows the notice or the card as `sourceFolderPath_` says; a card already shown is kept.
    void rebuildBody();

    ui::UiContext context_;
    ui::PageStack& pages_;
    std::optional<std::string> sourceFolderPath_;

    HomeAppBar* appBar_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    InfoBottomBar* bottomBar_;
    NoSourceFolderView* notice_ = nullptr;
    QScrollArea* cardScroll_ = nullptr;
    api::ApiServerStatusCard* card_ = nullptr;
};

} // namespace orvane::home
