#pragma once
// A small spinning ring in the primary colour that says work is under way (24 by 24 by default).
#include <QWidget>

class QTimer;

namespace orvane::ui {

class CircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgress(int size = 24, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    int frame_ = 0;
};

} // namespace orvane::ui
