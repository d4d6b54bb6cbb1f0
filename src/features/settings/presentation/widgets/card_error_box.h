#pragma once
// CardErrorBox: the box in the error colours where a maintenance card shows why its last run failed;
// hidden while there is nothing to show. The text can be selected, to be copied into a report.
#include <QFrame>

#include <optional>

class QLabel;

namespace orvane::settings {

class CardErrorBox : public QFrame {
    Q_OBJECT
public:
    explicit CardErrorBox(QWidget* parent = nullptr);

    // Shows `message`, or hides the box when there is none.
    void showMessage(const std::optional<QString>& message);
    QLabel* text() const { return text_; }

private:
    QLabel* text_;
};

} // namespace orvane::settings
