/*
 * Builds a fixed-height bar whose back button re-emits its click as backPressed, and whose title
 * label fills the rest of the row.
 */
#include "ui/widgets/app_bar.h"

#include "ui/app_icons.h"
#include "ui/app_theme_data.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace orvane::ui {

AppBar::AppBar(const QString& title, QWidget* parent)
    : QWidget(parent), back_(new QToolButton(this)), title_(new QLabel(title, this)) {
    setObjectName("appBar");
    setProperty("role", "appBar");
    // Without this attribute, a plain QWidget subclass does not paint the background its style
    // sheet gives it.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(AppThemeData::kAppBarHeight);

    back_->setObjectName("backButton");
    back_->setIcon(AppIcons::icon(AppIcons::Kind::arrowBack, AppThemeData::onPrimary()));
    back_->setIconSize(QSize(24, 24));
    back_->setToolTip("Retour");
    back_->setCursor(Qt::PointingHandCursor);
    connect(back_, &QToolButton::clicked, this, &AppBar::backPressed);

    title_->setObjectName("appBarTitle");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 16, 0);
    row->setSpacing(16);
    row->addWidget(back_);
    // Stretch factor 1 gives the title all the spare width, so the back button keeps its own size.
    row->addWidget(title_, 1);
}

QString AppBar::title() const {
    return title_->text();
}

} // namespace orvane::ui
