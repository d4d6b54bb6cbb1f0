// The user-interface error hook: an error escaping an event handler is logged, not shown, and the
// program goes on with the next events.
#include "app/presentation/ui_application.h"

#include "core/errors/errors.h"
#include "support/core/channels/fake_executor.h"
#include "support/features/log/domain/fake_log_repository.h"
#include "ui_support/ui_test_support.h"

#include <QEvent>
#include <QTimer>

#include <gtest/gtest.h>

namespace orvane::ui {
namespace {

// Throws a StateError on QEvent::User events and hands every other event to QObject.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            throw core::StateError("Le panneau a cassé");
        }
        return QObject::event(event);
    }
};

TEST(UiApplicationTest, ErrorInAnEventHandlerIsLoggedAndTheLoopGoesOn) {
    // The test needs the running QCoreApplication to be a UiApplication, and it stops at once
    // otherwise.
    auto* app = qobject_cast<UiApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    test::FakeLogRepository log;
    test::FakeExecutor onLogThread{test::FakeExecutor::Runs::atOnce};
    // The hook is given the fake log and the executor on which logging runs.
    app->installErrorHook(log, onLogThread);

    ThrowingObject thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    bool laterEventRan = false;
    // This zero-delay timer is queued after the throwing event; its running proves that the loop
    // continued past the error.
    QTimer::singleShot(0, [&] { laterEventRan = true; });
    EXPECT_TRUE(test::waitUntil([&] { return laterEventRan; }));
    // The hook is removed before the records are checked, so no later event can add to them.
    app->removeErrorHook();

    const auto records = log.records();
    // Exactly one record is expected: level "exception", the fixed message, and the StateError
    // text with "Bad state: " in front.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "exception");
    EXPECT_EQ(records[0].message, UiApplication::kUnhandledErrorMessage);
    EXPECT_EQ(records[0].error, "Bad state: Le panneau a cassé");
}

} // namespace
} // namespace orvane::ui
