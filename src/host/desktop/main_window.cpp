/*
 * Builds the main window and shows its given content centred on the primary screen.
 */
#include "host/desktop/main_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace orvane::host {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("mainWindow");
    setWindowTitle("Orvane Serveur");
    setMinimumSize(kWidth, kHeight);
    resize(kWidth, kHeight);
}

void MainWindow::showContent(QWidget* root) {
    setCentralWidget(root);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // The window is centred by its fixed size: a 1920×1080 free area has its centre at
        // (959,539), so the corner goes to (639,359).
        move(available.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    show();
}

} // namespace orvane::host
