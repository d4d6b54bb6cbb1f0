/*
 * Builds a switch row: a wrapping title label given stretch 1, so it takes the spare width and
 * pushes the switch to the right end.
 */
#include "features/settings/presentation/widgets/switch_row.h"

#include "ui/widgets/toggle_switch.h"

#include <QHBoxLayout>
#include <QLabel>

namespace orvane::settings {

QHBoxLayout* makeSwitchRow(const QString& title, ui::ToggleSwitch* toggle, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    label->setObjectName("switchTitle");
    label->setWordWrap(true);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label, 1);
    row->addWidget(toggle);
    return row;
}

} // namespace orvane::settings
