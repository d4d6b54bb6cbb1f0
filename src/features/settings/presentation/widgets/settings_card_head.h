#pragma once
// SettingsCardHead: the head every settings card starts with, a 48-pixel icon in the primary colour
// beside a bold title and a short description.
#include "ui/app_icons.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace orvane::settings {

class SettingsCardHead : public QWidget {
    Q_OBJECT
public:
    SettingsCardHead(ui::AppIcons::Kind icon, const QString& title, const QString& description,
                     QWidget* parent = nullptr);

    // Gives `card` the column every settings card has (16-pixel margins, 16 pixels between its rows),
    // starting with this head; the card adds its body to the column returned.
    static QVBoxLayout* layOut(QWidget* card, ui::AppIcons::Kind icon, const QString& title,
                               const QString& description);

    QLabel* icon() const { return icon_; }
    QString title() const;
    QString description() const;

private:
    QLabel* icon_;
    QLabel* title_;
    QLabel* description_;
};

} // namespace orvane::settings
