/*
 * Queues each task on the application object, so that it runs later on the main thread's event
 * loop.
 */
#include "host/common/qt_main_thread_executor.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <stdexcept>

namespace orvane::host {

void QtMainThreadExecutor::post(std::function<void()> task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        throw std::logic_error("QtMainThreadExecutor used without a QCoreApplication");
    }
    // Queued, never run inline, even when posted from the main thread itself.
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

} // namespace orvane::host
