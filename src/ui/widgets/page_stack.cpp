/*
 * Keeps a list of pushed pages with their close callbacks beside the QStackedWidget's own widgets.
 * push adds a page to both; pop removes the top page from both, shows the page below and then runs
 * the callback.
 */
#include "ui/widgets/page_stack.h"

#include "ui/widgets/page.h"

namespace orvane::ui {

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {
    setObjectName("pageStack");
}

void PageStack::push(Page* page, std::function<void()> onClosed) {
    addWidget(page);
    entries_.push_back({page, std::move(onClosed)});
    setCurrentWidget(page);
    connect(page, &Page::backRequested, this, [this, page] {
        // Only the top page may close itself, so the signal from a page lower in the stack does
        // nothing.
        if (top() == page) {
            pop();
        }
    });
}

void PageStack::pop() {
    // The first page is never popped, so entries_.back() below always exists.
    if (entries_.size() <= 1) {
        return;
    }
    Entry entry = std::move(entries_.back());
    entries_.pop_back();
    if (entry.page) {
        removeWidget(entry.page);
        entry.page->hide();
        entry.page->deleteLater();
    }
    setCurrentWidget(entries_.back().page);
    if (entry.onClosed) {
        // Runs after the page below has been made current again.
        entry.onClosed();
    }
}

Page* PageStack::top() const {
    return entries_.empty() ? nullptr : entries_.back().page.data();
}

} // namespace orvane::ui
