#pragma once
// A page of the window's page stack. A page asks to be closed with backRequested(); the stack closes
// it and tells whoever opened it.
#include <QWidget>

namespace orvane::ui {

class Page : public QWidget {
    Q_OBJECT
public:
    explicit Page(QWidget* parent = nullptr);

Q_SIGNALS:
    void backRequested();
};

} // namespace orvane::ui
