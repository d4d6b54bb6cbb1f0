#pragma once
// MainWindow: the one window of the desktop program, titled "Orvane Serveur", 640 by 360 at first and
// at least, centred on the screen. Its content is the root view MainApp. Closing it ends the program.
#include <QMainWindow>

namespace orvane::host {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;

    explicit MainWindow(QWidget* parent = nullptr);

    // Puts the root view in the window (the window owns it), then centres and shows the window.
    void showContent(QWidget* root);
};

} // namespace orvane::host
