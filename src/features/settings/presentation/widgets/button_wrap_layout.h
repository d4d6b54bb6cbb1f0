#pragma once
// ButtonWrapLayout: a row of buttons at their natural size, 8 pixels apart, that wraps onto further
// rows when the card is too narrow for them all.
#include "features/settings/presentation/widgets/wrapping_layout.h"

namespace orvane::settings {

class ButtonWrapLayout : public WrappingLayout {
    Q_OBJECT
public:
    static constexpr int kSpacing = 8;

    ButtonWrapLayout() = default;

    QSize sizeHint() const override;
    QSize minimumSize() const override;

protected:
    int arrange(const QRect& rect, bool apply) const override;
};

} // namespace orvane::settings
