#pragma once
// The green title bar of a page opened over another one: a back button and the page title in white.
#include <QWidget>

class QLabel;
class QToolButton;

namespace orvane::ui {

class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(const QString& title, QWidget* parent = nullptr);

    QToolButton* backButton() const { return back_; }
    QString title() const;

Q_SIGNALS:
    void backPressed();

private:
    QToolButton* back_;
    QLabel* title_;
};

} // namespace orvane::ui
