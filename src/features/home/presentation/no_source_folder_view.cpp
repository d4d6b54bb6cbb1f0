/*
 * Lays out the notice as a centred column: a 64-pixel folder icon in the error colour, a heading,
 * a wrapped explanation and a raised button. The button runs the callback given at construction,
 * and an empty function makes a click do nothing.
 */
#include "features/home/presentation/no_source_folder_view.h"

#include "ui/app_icons.h"
#include "ui/app_theme_data.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane::home {

using ui::AppIcons;
using ui::AppThemeData;

NoSourceFolderView::NoSourceFolderView(std::function<void()> onOpenSettings, QWidget* parent)
    : QWidget(parent), onOpenSettings_(std::move(onOpenSettings)), button_(new QPushButton(this)) {
    setObjectName("noSourceFolderView");

    auto* folderIcon = new QLabel(this);
    folderIcon->setObjectName("folderOffIcon");
    folderIcon->setPixmap(
        AppIcons::pixmap(AppIcons::Kind::folderOff, AppThemeData::error(), 64, devicePixelRatioF()));
    folderIcon->setFixedSize(64, 64);

    auto* heading = new QLabel("Aucun dossier source défini", this);
    heading->setObjectName("heading");
    heading->setProperty("role", "noticeHeading");
    heading->setAlignment(Qt::AlignHCenter);
    heading->setWordWrap(true);

    auto* text = new QLabel(
        "Vous devez définir le dossier où seront stockées les photos avant de pouvoir continuer.", this);
    text->setObjectName("explanation");
    text->setProperty("role", "secondaryText");
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);

    button_->setObjectName("openSettingsButton");
    button_->setText("Ouvrir les paramètres");
    // The icon carries an 8-pixel gap on its right, which the button style does not give.
    const qreal ratio = devicePixelRatioF();
    // Example: at ratio 2 the canvas is 52 by 36 device pixels, which is 26 by 18 logical. The
    // 18-pixel icon sits at its left, leaving 8 logical pixels transparent on the right.
    QPixmap buttonIcon(QSize(26, 18) * ratio);
    buttonIcon.setDevicePixelRatio(ratio);
    buttonIcon.fill(Qt::transparent);
    {
        QPainter painter(&buttonIcon);
        painter.drawPixmap(0, 0,
                           AppIcons::pixmap(AppIcons::Kind::settings, AppThemeData::primary(), 18, ratio));
    }
    button_->setIcon(QIcon(buttonIcon));
    // Matches the canvas's 26 by 18 logical size, so the icon and its gap are shown unscaled.
    button_->setIconSize(QSize(26, 18));
    button_->setProperty("role", "raised");
    button_->setCursor(Qt::PointingHandCursor);
    AppThemeData::applyElevation(button_, 1);
    connect(button_, &QPushButton::clicked, this, [this] {
        if (onOpenSettings_) {
            onOpenSettings_();
        }
    });

    const int margin = AppThemeData::kPageMargin;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(0);
    // Equal stretches above and below keep the whole group vertically centred whatever the body's
    // height.
    column->addStretch(1);
    column->addWidget(folderIcon, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(heading);
    column->addSpacing(8);
    column->addWidget(text);
    column->addSpacing(24);
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

} // namespace orvane::home
