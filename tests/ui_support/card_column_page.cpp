/*
 * Builds the page for focus and scroll tests. buttonCard makes filler cards whose three buttons
 * sit at the bottom of a card as tall as the view. The constructor stacks one above and two below
 * the card under test, shows and activates the page, and scrolls so the card is at the top.
 */
#include "ui_support/card_column_page.h"

#include "ui/widgets/card.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace orvane::test {

namespace {

// A card as tall as the visible part, with its three buttons at its bottom.
QWidget* buttonCard(const QString& name, int height) {
    auto* card = new ui::Card;
    card->setObjectName(name);
    card->setMinimumHeight(height);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    // The stretch before the buttons pushes them to the card's bottom.
    column->addStretch(1);
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(QString("%1 %2").arg(name).arg(i));
        button->setObjectName(QString("%1Button%2").arg(name).arg(i));
        column->addWidget(button);
    }
    return card;
}

} // namespace

CardColumnPage::CardColumnPage(QWidget* card, QSize size) : card_(card) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    column->addWidget(buttonCard("above", size.height()));
    column->addWidget(card);
    column->addWidget(buttonCard("below", size.height()));
    column->addWidget(buttonCard("further", size.height()));
    // The body follows the width of the view, so only vertical scrolling exists.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(body);
    resize(size);
    show();
    QApplication::setActiveWindow(this);
    // The page goes on even when the exposure is not reported in time.
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(this);
    scrollToCard();
}

int CardColumnPage::scrollValue() const {
    return verticalScrollBar()->value();
}

void CardColumnPage::scrollToCard() {
    // Events are handled first so the layout has placed the card; subtracting 16, the column's
    // spacing, keeps the gap above the card in view; the last round lets the new position take
    // effect.
    QCoreApplication::processEvents();
    verticalScrollBar()->setValue(card_->y() - 16);
    QCoreApplication::processEvents();
}

} // namespace orvane::test
