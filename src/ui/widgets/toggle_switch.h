#pragma once
// ToggleSwitch: an on/off switch in the Material manner (a track with a round thumb), green when on,
// with a ring round the track while it has the keyboard focus.
// It is a checkable button, so clicked(bool) tells the new state chosen by the user.
#include <QAbstractButton>

namespace orvane::ui {

class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace orvane::ui
