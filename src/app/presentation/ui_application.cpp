/*
 * Once a hook is installed, exceptions thrown while Qt delivers an event are sent to the log
 * instead of leaving the event loop.
 */
#include "app/presentation/ui_application.h"

#include "core/channels/executor.h"
#include "core/errors/errors.h"
#include "features/log/domain/i_log_repository.h"

namespace orvane::ui {

UiApplication::UiApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void UiApplication::installErrorHook(log::ILogRepository& log, core::IExecutor& logExecutor) {
    log_ = &log;
    logExecutor_ = &logExecutor;
}

void UiApplication::removeErrorHook() {
    log_ = nullptr;
    logExecutor_ = nullptr;
}

bool UiApplication::notify(QObject* receiver, QEvent* event) {
    if (log_ == nullptr) {
        // With no hook there is no try block, so Qt handles exceptions as it normally does.
        return QApplication::notify(receiver, event);
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Qt cannot carry an exception through its event loop; the event counts as handled.
        const std::exception_ptr error = std::current_exception();
        // Logging runs on the log's executor, not on the UI thread. The captured exception_ptr
        // keeps the exception alive until that task runs.
        logExecutor_->post([log = log_, error] {
            log->logException(kUnhandledErrorMessage, error, core::stackTraceOf(error));
        });
        // Returning true tells Qt the event was handled, and the next event is processed.
        return true;
    }
}

} // namespace orvane::ui
