#pragma once
// CardFlowLayout: lays the settings cards out in rows that wrap, with a margin of 16 around them and
// 16 pixels between cards across and between rows. Two columns when the width available is more than
// 900 pixels, else one; every card gets the same width so that a row is filled.
#include "features/settings/presentation/widgets/wrapping_layout.h"

namespace orvane::settings {

class CardFlowLayout : public WrappingLayout {
    Q_OBJECT
public:
    static constexpr int kSpacing = 16;
    static constexpr int kTwoColumnsAbove = 900;

    explicit CardFlowLayout(QWidget* parent = nullptr);

    static int columnsFor(int availableWidth);
    // (available − 32 − (columns − 1) × 16) ÷ columns.
    static int cardWidthFor(int availableWidth);

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;

protected:
    int arrange(const QRect& rect, bool apply) const override;
};

} // namespace orvane::settings
