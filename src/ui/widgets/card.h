#pragma once
// A white card with rounded corners and a low elevation (1), the container of each block of a page.
#include <QFrame>

namespace orvane::ui {

class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);
};

} // namespace orvane::ui
