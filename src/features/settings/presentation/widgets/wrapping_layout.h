#pragma once
// WrappingLayout: a layout whose items wrap onto rows, so its height depends on its width. One
// arrange() step places the items and answers the height they take; the height asked for a width and
// the placement at that width come from the same step and never disagree. Subclasses say how a row
// is filled.
#include "features/settings/presentation/widgets/item_list_layout.h"

namespace orvane::settings {

class WrappingLayout : public ItemListLayout {
    Q_OBJECT
public:
    explicit WrappingLayout(QWidget* parent = nullptr) : ItemListLayout(parent) {}

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

protected:
    // Places the items in `rect` (only when `apply`) and answers the height they take from its top.
    virtual int arrange(const QRect& rect, bool apply) const = 0;
};

} // namespace orvane::settings
