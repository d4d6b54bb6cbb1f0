#pragma once
// The window's pages, one above the other: the first page stays at the bottom, pages opened later are
// pushed on top and closed by their back button. Whoever opens a page may be told when it is closed.
#include <QPointer>
#include <QStackedWidget>

#include <functional>
#include <vector>

namespace orvane::ui {

class Page;

class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* parent = nullptr);

    // Shows `page` on top (the stack owns it). `onClosed` runs once it has been closed.
    void push(Page* page, std::function<void()> onClosed = {});
    // Closes the top page, unless it is the first one.
    void pop();

    Page* top() const;
    int depth() const { return count(); }

private:
    struct Entry {
        QPointer<Page> page;
        std::function<void()> onClosed;
    };
    std::vector<Entry> entries_;
};

} // namespace orvane::ui
