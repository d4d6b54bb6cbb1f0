#pragma once
// SettingsCardHead: the head every settings card starts with, a 48-pixel icon in the primary colour
// beside a bold title and a short description.
#include "app/presentation/app_icons.h"

#include <QWidget>

class QLabel;

namespace orvane::settings {

class SettingsCardHead : public QWidget {
    Q_OBJECT
public:
    SettingsCardHead(ui::AppIcons::Kind icon, const QString& title, const QString& description,
                     QWidget* parent = nullptr);

    QLabel* icon() const { return icon_; }
    QString title() const;
    QString description() const;

private:
    QLabel* icon_;
    QLabel* title_;
    QLabel* description_;
};

} // namespace orvane::settings
