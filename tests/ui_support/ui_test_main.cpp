// The entry of the view tests: one application object for all tests, on the offscreen platform unless
// another one is asked for, with the program's theme.
#include "app/presentation/ui_application.h"
#include "ui/app_theme_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    testing::InitGoogleMock(&argc, argv);
    orvane::ui::UiApplication app(argc, argv);
    orvane::ui::AppThemeData::apply(app);
    return RUN_ALL_TESTS();
}
