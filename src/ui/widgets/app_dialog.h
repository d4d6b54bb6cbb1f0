#pragma once
// A dialog drawn inside the window: a dimming layer over the whole window with a white panel in its
// middle (corner radius 16), a title, a content area and action buttons at the bottom right.
// A click on the dimmed area outside the panel or the Escape key closes it, as the action buttons
// that close do. It removes itself once closed.
// It is modal: the layer takes every click, Tab and the arrow keys go round the dialog's own controls
// only, and the focus goes back to where it was before the dialog opened.
#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QFrame;
class QLabel;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace orvane::ui {

class AppDialog : public QWidget {
    Q_OBJECT
public:
    // Over the window that holds `anchor`.
    AppDialog(QWidget* anchor, const QString& title);

    QString title() const;
    // Where the caller puts the dialog's content.
    QVBoxLayout* contentLayout() const { return content_; }
    // A text button in the action row; pressing it closes the dialog.
    QPushButton* addAction(const QString& text);
    QFrame* panel() const { return panel_; }
    // Moves the title from above the content to `index` in `layout`, a part of the content: for a
    // content that needs the panel's full height beside the title.
    void placeTitleIn(QBoxLayout* layout, int index = 0);

    // Shows the dialog over the window and gives it the keyboard.
    void open();

public Q_SLOTS:
    void dismiss();

Q_SIGNALS:
    void finished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // The controls that Tab goes through, in the order they are shown: row by row, from the top,
    // each row from the left (the content before the buttons, whenever it was added).
    QList<QWidget*> focusableControls() const;

    QFrame* panel_;
    QLabel* title_;
    QVBoxLayout* content_;
    QHBoxLayout* actions_;
    bool closing_ = false;
    QPointer<QWidget> returnFocus_;
};

} // namespace orvane::ui
