#pragma once
// OverlayScrollArea: a vertically scrolling area whose scroll bar floats over the right edge of the
// content instead of taking a strip beside it. The content therefore always has the area's whole
// width, so a layout that picks its columns from that width gives the same answer whether the bar is
// shown or not, and the bar cannot make the columns flip back and forth. The bar shows only while
// there is something to scroll; content placed under it should leave a margin for it.
#include <QScrollArea>

class QScrollBar;

namespace orvane::settings {

class OverlayScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit OverlayScrollArea(QWidget* parent = nullptr);

    // The bar a person sees and drags; verticalScrollBar() stays the area's own, hidden one.
    QScrollBar* overlayBar() const { return overlay_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Copies the hidden bar's range into the floating one and shows it only when there is a range.
    void followRange();
    void place();

    QScrollBar* overlay_;
};

} // namespace orvane::settings
