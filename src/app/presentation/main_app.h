#pragma once
// MainApp: the root view. It holds the page stack with the home page at the bottom, and the state
// shared by every view: the server status source, made on first use and kept for the life of the
// application.
#include "ui/ui_context.h"

#include <QWidget>

#include <memory>

namespace orvane::api {
class ApiServerStatusProvider;
}
namespace orvane::home {
class HomePage;
}

namespace orvane::ui {

class PageStack;

class MainApp : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "Orvane Serveur";

    // `context` gives the app loop, the registry and the main-thread executor; when it carries no
    // status source, MainApp makes one over the registry's API server.
    explicit MainApp(UiContext context, QWidget* parent = nullptr);
    ~MainApp() override;

    PageStack* pages() const { return pages_; }
    home::HomePage* homePage() const { return home_; }
    const UiContext& context() const { return context_; }

private:
    api::ApiServerStatusProvider& statusProvider();

    UiContext context_;
    std::unique_ptr<api::ApiServerStatusProvider> statusProvider_;
    PageStack* pages_;
    home::HomePage* home_;
};

} // namespace orvane::ui
