/*
 * Builds the error box: a word-wrapped label, selectable with the mouse, inside a frame with
 * 12-pixel margins.
 */
#include "features/settings/presentation/widgets/card_error_box.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orvane::settings {

CardErrorBox::CardErrorBox(QWidget* parent) : QFrame(parent), text_(new QLabel(this)) {
    setObjectName("errorBox");
    setProperty("role", "errorBox");
    text_->setObjectName("errorText");
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(text_);
}

// Visibility follows the optional alone: an empty string still shows the box, while nullopt hides
// it and clears the text.
void CardErrorBox::showMessage(const std::optional<QString>& message) {
    setVisible(message.has_value());
    text_->setText(message.value_or(QString()));
}

} // namespace orvane::settings
