#pragma once
// CardColumnPage: the shape of the settings page for tests of focus and scrolling: a scroll area
// whose body holds, in a column, a card of buttons, the card under test, then two cards whose buttons
// lie below the visible part. A control that loses the focus to the next one of the window would make
// the page scroll, as on the real page. It is shown, active, and scrolled so the card is at the top.
#include <QScrollArea>

namespace orvane::test {

class CardColumnPage : public QScrollArea {
public:
    explicit CardColumnPage(QWidget* card, QSize size = QSize(640, 420));
    // The vertical scroll position.
    int scrollValue() const;
    // Puts the tested card at the top of the visible part.
    void scrollToCard();

private:
    QWidget* card_;
};

} // namespace orvane::test
