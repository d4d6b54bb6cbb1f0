/*
 * Builds the head of a settings card and the card's outer column. The constructor makes an icon
 * label, a title and a description and tags them with object names and role properties for the
 * theme. It places the icon at the top left beside a column of texts. layOut() creates the card's
 * column and puts a new head first in it.
 */
#include "features/settings/presentation/widgets/settings_card_head.h"

#include "ui/app_theme_data.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orvane::settings {

SettingsCardHead::SettingsCardHead(ui::AppIcons::Kind icon, const QString& title, const QString& description,
                                   QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), title_(new QLabel(title, this)),
      description_(new QLabel(description, this)) {
    setObjectName("cardHead");
    icon_->setObjectName("cardIcon");
    icon_->setFixedSize(48, 48);
    // The pixmap is drawn at the widget's device pixel ratio, so the 48-pixel icon is rendered at
    // the screen's real density.
    icon_->setPixmap(ui::AppIcons::pixmap(icon, ui::AppThemeData::primary(), 48, devicePixelRatioF()));
    title_->setObjectName("cardTitle");
    title_->setProperty("role", "heading");
    title_->setWordWrap(true);
    description_->setObjectName("cardDescription");
    description_->setProperty("role", "secondaryText");
    description_->setWordWrap(true);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(4);
    texts->addWidget(title_);
    texts->addWidget(description_);
    // When the icon is taller than the texts, the spare height goes below them: the title stays at the
    // top, in line with the titles of the cards beside it.
    texts->addStretch(1);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(icon_, 0, Qt::AlignTop);
    // Stretch factor 1 gives the texts all the width left beside the icon, so the title and
    // description wrap within that width.
    row->addLayout(texts, 1);
}

QString SettingsCardHead::title() const {
    return title_->text();
}

QString SettingsCardHead::description() const {
    return description_->text();
}

QVBoxLayout* SettingsCardHead::layOut(QWidget* card, ui::AppIcons::Kind icon, const QString& title,
                                      const QString& description) {
    // Made with `card` as its parent, this column becomes the card's own layout; the card's body
    // goes below the head.
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    column->addWidget(new SettingsCardHead(icon, title, description, card));
    return column;
}

} // namespace orvane::settings
