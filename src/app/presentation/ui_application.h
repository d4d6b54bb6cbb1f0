#pragma once
// The desktop program's QApplication. Once its error hook is installed, an error that escapes an event
// handler, a layout or a paint of a view is logged as an unhandled error of the user-interface
// framework; it is not shown to the user and the program goes on with the next event.
#include <QApplication>

#include <exception>

namespace orvane::core {
class IExecutor;
}
namespace orvane::log {
class ILogRepository;
}

namespace orvane::ui {

class UiApplication : public QApplication {
    Q_OBJECT
public:
    static constexpr const char* kUnhandledErrorMessage =
        "Erreur non gérée du framework d'interface utilisateur";

    UiApplication(int& argc, char** argv);

    // From now on escaped errors go to `log`, handed over on `logExecutor` (the app loop, which owns
    // the log). Both must outlive the application's event processing.
    void installErrorHook(log::ILogRepository& log, core::IExecutor& logExecutor);
    // Back to Qt's own handling (before the log goes away).
    void removeErrorHook();

    bool notify(QObject* receiver, QEvent* event) override;

private:
    log::ILogRepository* log_ = nullptr;
    core::IExecutor* logExecutor_ = nullptr;
};

} // namespace orvane::ui
