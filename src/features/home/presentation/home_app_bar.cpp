/*
 * Lays out the home title bar as a fixed-height row: the logo in a padded box on the left, a
 * stretch, then the AppMenu at the right, 8 pixels from the edge.
 */
#include "features/home/presentation/home_app_bar.h"

#include "features/home/presentation/app_menu.h"
#include "ui/app_theme_data.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

namespace orvane::home {

namespace {
constexpr int kLogoHeight = 40;
}

HomeAppBar::HomeAppBar(const ui::UiContext& context, ui::PageStack& pages, QWidget* parent)
    : QWidget(parent), logo_(new QLabel(this)), menu_(new AppMenu(context, pages, this)) {
    setObjectName("homeAppBar");
    setProperty("role", "appBar");
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(ui::AppThemeData::kAppBarHeight);

    // The picture is drawn at twice the box height, for sharp high-density screens.
    QPixmap logo(kLogoResource);
    // Dividing the image height by 40 gives the logo a logical height of exactly 40 whatever the
    // file's pixel size. An 80-pixel-high image gets ratio 2.
    logo.setDevicePixelRatio(static_cast<qreal>(logo.height()) / kLogoHeight);
    logo_->setObjectName("logo");
    logo_->setPixmap(logo);
    logo_->setFixedHeight(kLogoHeight);
    logo_->setAccessibleName("Orvane Serveur");

    auto* row = new QHBoxLayout(this);
    // Only the right margin is set here, because the logo box brings its own 8-pixel left padding.
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(0);
    auto* logoBox = new QHBoxLayout;
    logoBox->setContentsMargins(8, 4, 8, 4);
    logoBox->addWidget(logo_);
    row->addLayout(logoBox);
    row->addStretch(1);
    row->addWidget(menu_);
}

} // namespace orvane::home
