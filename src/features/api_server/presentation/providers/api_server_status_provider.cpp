/*
 * Connects the provider to the server's status. A listener that stores each running state and
 * emits changed is handed to the status source on the app loop. The source delivers to the
 * main-thread executor, so value_ is written there only. The returned subscription is moved into
 * the provider once the app-loop task completes.
 */
#include "features/api_server/presentation/providers/api_server_status_provider.h"

#include "ui/async/app_loop_task.h"

#include <QPointer>

namespace orvane::api {

ApiServerStatusProvider::ApiServerStatusProvider(boost::asio::any_io_executor appLoop,
                                                 core::IExecutor& mainThread, StatusSource source,
                                                 QObject* parent)
    : QObject(parent) {
    setObjectName("apiServerStatusProvider");
    // Made here, read on the main thread only: the listener runs there.
    QPointer<ApiServerStatusProvider> self(this);
    core::Listener<bool> listener;
    // A delivery that arrives after the provider is destroyed finds the QPointer null and is
    // dropped.
    listener.onData = [self](const bool& running) {
        if (self) {
            self->value_ = running;
            Q_EMIT self->changed();
        }
    };
    ui::runOnAppLoop(
        appLoop, this,
        [source = std::move(source), listener = std::move(listener),
         &mainThread]() -> boost::asio::awaitable<std::shared_ptr<core::Subscription>> {
            co_return std::make_shared<core::Subscription>(source(listener, mainThread));
        },
        [this](std::shared_ptr<core::Subscription> subscription) {
            subscription_ = std::move(*subscription);
        });
}

} // namespace orvane::api
