#pragma once
// A short notice floating over the bottom of the page body (or the window), with rounded corners; it
// hides itself after its duration. A new notice replaces the one shown in the same place. Notices
// belong to the page, not to the view that asked, so they outlive a view that goes away.
#include <QFrame>

#include <chrono>

class QLabel;
class QTimer;

namespace orvane::ui {

class SnackBar : public QFrame {
    Q_OBJECT
public:
    enum class Kind { normal, success, error };

    // Shows `text` over the nearest ancestor of `anchor` marked with the property "noticeHost" (else
    // over its window) for `duration`.
    static SnackBar* showNotice(QWidget* anchor, const QString& text, Kind kind,
                                std::chrono::milliseconds duration);
    // The notice shown now in the place `anchor` would use, or nullptr.
    static SnackBar* current(QWidget* anchor);

    QString text() const;
    Kind kind() const { return kind_; }
    // Lets the user select the text (to copy an error's description).
    void setTextSelectable(bool selectable);
    std::chrono::milliseconds duration() const { return duration_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SnackBar(QWidget* host, const QString& text, Kind kind, std::chrono::milliseconds duration);
    static QWidget* hostFor(QWidget* anchor);
    void place();

    QLabel* label_;
    Kind kind_;
    std::chrono::milliseconds duration_;
};

} // namespace orvane::ui
