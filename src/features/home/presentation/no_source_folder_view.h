#pragma once
// NoSourceFolderView: the notice shown in place of the server card while no source folder is set,
// with a button that runs the action given by the home page (opening the settings).
#include <QWidget>

#include <functional>

class QPushButton;

namespace orvane::home {

class NoSourceFolderView : public QWidget {
    Q_OBJECT
public:
    explicit NoSourceFolderView(std::function<void()> onOpenSettings, QWidget* parent = nullptr);

    QPushButton* openSettingsButton() const { return button_; }

private:
    std::function<void()> onOpenSettings_;
    QPushButton* button_;
};

} // namespace orvane::home
