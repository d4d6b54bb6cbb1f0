#pragma once
// ButtonWrapLayout: a row of buttons at their natural size, 8 pixels apart, that wraps onto further
// rows when the card is too narrow for them all.
#include "features/settings/presentation/widgets/item_list_layout.h"

namespace orvane::settings {

class ButtonWrapLayout : public ItemListLayout {
    Q_OBJECT
public:
    static constexpr int kSpacing = 8;

    ButtonWrapLayout() = default;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;
};

} // namespace orvane::settings
