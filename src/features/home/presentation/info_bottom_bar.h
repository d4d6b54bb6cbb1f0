#pragma once
// InfoBottomBar: the white bar along the bottom of the home page (40 pixels, a thin grey line on top)
// with the program's version at its right end.
#include "ui/ui_context.h"

#include <QWidget>

class QLabel;

namespace orvane::home {

class InfoBottomBar : public QWidget {
    Q_OBJECT
public:
    explicit InfoBottomBar(const ui::UiContext& context, QWidget* parent = nullptr);

    QString versionText() const;

private:
    QLabel* version_;
};

} // namespace orvane::home
