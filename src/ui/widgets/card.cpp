/*
 * Makes a styled frame that the style sheet draws as a card, raised to elevation 1.
 */
#include "ui/widgets/card.h"

#include "ui/app_theme_data.h"

namespace orvane::ui {

Card::Card(QWidget* parent) : QFrame(parent) {
    setProperty("role", "card");
    setAttribute(Qt::WA_StyledBackground);
    AppThemeData::applyElevation(this, 1);
}

} // namespace orvane::ui
