/*
 * Grabs the window's pixels over the control without focus and with it, then compares the two
 * pictures. differs counts a pixel as changed when its red, green and blue differences sum above
 * 48; outsideShape tells pixels more than a pixel outside the rounded rectangle. Each side must
 * show a change in a small band at its middle, and no pixel outside the shape may change.
 */
#include "ui_support/focus_ring.h"

#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvane::test {

namespace {

bool differs(const QImage& a, const QImage& b, int x, int y) {
    const QColor ca = a.pixelColor(x, y);
    const QColor cb = b.pixelColor(x, y);
    // (10, 10, 10) against (30, 30, 30) sums to 60 and counts as changed; against (25, 25, 25) it
    // sums to 45 and does not.
    return std::abs(ca.red() - cb.red()) + std::abs(ca.green() - cb.green()) +
               std::abs(ca.blue() - cb.blue()) >
           48;
}

// Whether the pixel at (x, y) lies more than a pixel outside the rounded rectangle of `size`.
bool outsideShape(QSize size, double radius, int x, int y) {
    const double cx = x + 0.5;
    const double cy = y + 0.5;
    // Clamping the pixel centre into the straight middle part gives the centre of the nearest
    // corner circle; for 100x40 with radius 20, pixel (0, 0) has centre (0.5, 0.5), nearest point
    // (20, 20), distance about 27.6 > 21: outside.
    const double nearestX = std::clamp(cx, radius, size.width() - radius);
    const double nearestY = std::clamp(cy, radius, size.height() - radius);
    return std::hypot(cx - nearestX, cy - nearestY) > radius + 1.0;
}

} // namespace

void expectFocusRing(QWidget* control, double radius) {
    SCOPED_TRACE(control->objectName().toStdString());
    QWidget* window = control->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Focus moves to the window first, so the plain picture shows the control without focus.
    control->clearFocus();
    window->setFocus(Qt::OtherFocusReason);
    ASSERT_FALSE(control->hasFocus());
    // What the window shows over the control's rectangle, the parents' background included.
    const QRect area(control->mapTo(window, QPoint(0, 0)), control->size());
    const QImage plain = window->grab(area).toImage();
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(control->hasFocus());
    const QImage focused = window->grab(area).toImage();
    ASSERT_EQ(plain.size(), focused.size());
    const int w = plain.width();
    const int h = plain.height();

    // A band 4 pixels deep along each side's middle.
    auto sideShowsRing = [&](bool horizontal, bool farSide) {
        for (int depth = 0; depth < 4; ++depth) {
            for (int along = -2; along <= 2; ++along) {
                // A horizontal side checks the 5 columns around the middle over 4 rows from its
                // edge; a vertical side checks the 5 rows around the middle over 4 columns.
                const int x = horizontal ? w / 2 + along : (farSide ? w - 1 - depth : depth);
                const int y = horizontal ? (farSide ? h - 1 - depth : depth) : h / 2 + along;
                if (differs(plain, focused, x, y)) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(sideShowsRing(true, false)) << "top";
    EXPECT_TRUE(sideShowsRing(true, true)) << "bottom";
    EXPECT_TRUE(sideShowsRing(false, false)) << "left";
    EXPECT_TRUE(sideShowsRing(false, true)) << "right";

    int outsideChanged = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Only pixels outside the shape count; changes inside it are the ring itself.
            if (outsideShape(plain.size(), radius, x, y) && differs(plain, focused, x, y)) {
                ++outsideChanged;
            }
        }
    }
    EXPECT_EQ(outsideChanged, 0);
}

} // namespace orvane::test
