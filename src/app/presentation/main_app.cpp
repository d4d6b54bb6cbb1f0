/*
 * Builds the root view: a page stack with no margins and the home page pushed first, plus a server
 * status source made on first request.
 */
#include "app/presentation/main_app.h"

#include "features/api_server/presentation/providers/api_server_status_provider.h"
#include "features/home/presentation/home_page.h"
#include "ui/widgets/page_stack.h"

#include <QVBoxLayout>

namespace orvane::ui {

MainApp::MainApp(UiContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), pages_(new PageStack(this)), home_(nullptr) {
    setObjectName("mainApp");
    setWindowTitle(kTitle);
    if (!context_.apiServerStatusProvider) {
        // The getter captures this, so it must not be called after MainApp is destroyed.
        context_.apiServerStatusProvider = [this]() -> api::ApiServerStatusProvider& {
            return statusProvider();
        };
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);
    // The home page is created after the getter is installed, so the context it receives already
    // has it.
    home_ = new home::HomePage(context_, *pages_);
    pages_->push(home_);
}

MainApp::~MainApp() = default;

api::ApiServerStatusProvider& MainApp::statusProvider() {
    // The first call builds the source from the app loop, the main-thread executor and the
    // registry; every later call returns that same object.
    if (!statusProvider_) {
        statusProvider_ = std::make_unique<api::ApiServerStatusProvider>(
            context_.appLoop, *context_.mainThread,
            api::ApiServerStatusProvider::sourceFrom(*context_.registry));
    }
    return *statusProvider_;
}

} // namespace orvane::ui
