/*
 * Draws every AppIcons kind as vector shapes with QPainter on a 24-unit square grid. render makes
 * a transparent image of the asked size, fits the grid to its shorter side, centres it, and hands
 * the painter to paintGlyph, which fills or strokes the shapes for one kind. Some kinds then erase
 * lines or a diagonal band out of what is already painted, using the Clear composition mode.
 * PaintedIconEngine wraps render so a QIcon repaints at whatever size and pixel ratio it is drawn
 * at, fading the colour when disabled, while AppIcons::pixmap renders once for a fixed logical
 * size.
 */
#include "ui/app_icons.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace orvane::ui {

namespace {

using Kind = AppIcons::Kind;

// The Material cloud: three lobes over a flat base, filled one by one (opaque, so they add up).
void fillCloud(QPainter& p) {
    p.drawEllipse(QPointF(6.0, 14.0), 6.0, 6.0);
    p.drawEllipse(QPointF(12.2, 11.3), 7.3, 7.3);
    p.drawEllipse(QPointF(19.0, 15.0), 5.0, 5.0);
    // The base runs from the first lobe's centre to the third's and from y 14 to 20, the bottom of
    // both the first lobe (14 + 6) and the third (15 + 5), so the cloud gets a flat bottom edge.
    p.drawRect(QRectF(6.0, 14.0, 13.0, 6.0));
}

// The Material folder: a tab on the left of the top edge, then the body.
void fillFolder(QPainter& p) {
    p.drawRoundedRect(QRectF(2.0, 6.0, 20.0, 14.0), 2.0, 2.0);
    // The tab spans y 4 to 8 and so overlaps the body's top edge at y 6, which merges the two with
    // no seam.
    p.drawRoundedRect(QRectF(2.0, 4.0, 8.5, 4.0), 2.0, 2.0);
    QPolygonF slope;
    // The slope links the tab's right end at x 9 to 10 down to the body at x 12, giving the tab a
    // slanted side.
    slope << QPointF(9.0, 4.0) << QPointF(10.0, 4.0) << QPointF(12.0, 6.0) << QPointF(9.0, 6.0);
    p.drawPolygon(slope);
}

// A frame with rounded outer corners around a rectangular opening: a picture's frame, a phone around
// its screen.
QPainterPath frameAround(const QRectF& outer, qreal radius, const QRectF& opening) {
    QPainterPath frame;
    frame.addRoundedRect(outer, radius, radius);
    QPainterPath inside;
    inside.addRect(opening);
    // Subtracting leaves only the band between the two shapes, so the opening must lie inside the
    // outer rectangle for the frame to be closed.
    return frame.subtracted(inside);
}

QPainterPath gearShape() {
    QPainterPath gear;
    gear.addEllipse(QPointF(12, 12), 7.0, 7.0);
    // There are eight teeth, one every 45 degrees. Each tooth rectangle spans from 10 to 5 units
    // above the origin before it is moved to the centre (12, 12) and turned. It therefore reaches
    // from radius 5, inside the radius-7 disc, out to radius 10, and the union joins it to the
    // body.
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-1.9, -10.0, 3.8, 5.0), 0.8, 0.8);
        QTransform t;
        t.translate(12, 12);
        t.rotate(45.0 * i);
        gear = gear.united(t.map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(QPointF(12, 12), 3.2, 3.2);
    // The radius-3.2 hole is taken out last, after all the unions, so that nothing fills it again.
    return gear.subtracted(hole);
}

QPainterPath qrShape() {
    QPainterPath qr;
    // A finder mark is an 8-unit square with a 4-unit hole, leaving a 2-unit border, plus a 2-unit
    // dot one unit inside the hole on each side. The parts never overlap, so filling the combined
    // path shows the border and the dot with a gap between them.
    auto finder = [&](qreal x, qreal y) {
        QPainterPath outer;
        outer.addRect(QRectF(x, y, 8, 8));
        QPainterPath inner;
        inner.addRect(QRectF(x + 2, y + 2, 4, 4));
        qr.addPath(outer.subtracted(inner));
        qr.addRect(QRectF(x + 3, y + 3, 2, 2));
    };
    finder(3, 3);
    finder(13, 3);
    finder(3, 13);
    // The dots fill the bottom-right quarter from 13 to 21 in a checkerboard; diagonal neighbours
    // touch only at their corners.
    const QPointF dots[] = {{13, 13}, {17, 13}, {15, 15}, {19, 15}, {13, 17}, {17, 17}, {15, 19}, {19, 19}};
    for (const QPointF& dot : dots) {
        qr.addRect(QRectF(dot, QSizeF(2, 2)));
    }
    return qr;
}

// A cut through the shape along the diagonal, with a bar in the gap: the Material "off" mark.
void strikeThrough(QPainter& p, const QColor& color) {
    // Clear erases whatever lies under the stroke, whatever the pen's colour, so this cuts a
    // 4.2-wide band along the diagonal. The 1.8-wide bar drawn next on the same line leaves a gap
    // of (4.2 - 1.8) / 2 = 1.2 units on each side.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::transparent, 4.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
    // The bar's ends sit 0.3 units further in than the cut's, and with its smaller round cap the
    // bar stays inside the cleared band.
    p.drawLine(QPointF(3.8, 3.8), QPointF(20.2, 20.2));
}

// Cuts a line drawing out of what is painted already.
void cutOut(QPainter& p, const QPainterPath& path, qreal width) {
    // In Clear mode only the pen's width and caps matter, since the stroke erases. The brush is
    // turned off so that a closed path does not erase its interior too. The mode returns to
    // SourceOver afterwards, but the pen and brush stay changed, so a case that paints after a cut
    // sets its own brush, as cloudSync does.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::transparent, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Paints the icon on the 24-unit grid (the painter is already scaled).
void paintGlyph(QPainter& p, Kind kind, const QColor& color) {
    // Filling is the default because most kinds are filled shapes; the stroked kinds replace the
    // pen and brush in their own case. Each render makes a new painter, so these changes never
    // carry over to the next icon.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    switch (kind) {
    case Kind::cloudSync: {
        fillCloud(p);
        QPainterPath arrows;
        const QPointF c(12.0, 13.5);
        const QRectF ring(c.x() - 3.4, c.y() - 3.4, 6.8, 6.8);
        // Angles follow Qt's convention, counter-clockwise from three o'clock. The arcs run from
        // 20 to 160 and from 200 to 340 degrees, leaving 40-degree gaps at left and right where
        // the heads go.
        arrows.arcMoveTo(ring, 20);
        arrows.arcTo(ring, 20, 140);
        arrows.arcMoveTo(ring, 200);
        arrows.arcTo(ring, 200, 140);
        cutOut(p, arrows, 1.5);
        // Arrow heads at the end of each arc.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        // Clear ignores the colour; a brush is set only so that the head polygons are filled, and
        // thus erased, rather than just outlined.
        p.setBrush(Qt::black);
        for (qreal angle : {160.0, 340.0}) {
            const qreal rad = qDegreesToRadians(angle);
            // Screen y grows downward, so the sine is subtracted. At 160 degrees the tip lands at
            // about (8.8, 12.3), left of the centre and slightly above it.
            const QPointF tip(c.x() + 3.4 * qCos(rad), c.y() - 3.4 * qSin(rad));
            // Tangent direction of a counter-clockwise arc.
            const QPointF dir(-qSin(rad), -qCos(rad));
            const QPointF normal(dir.y(), -dir.x());
            QPolygonF head;
            // Each head points 1.9 units ahead along the tangent and is 3.4 units wide across the
            // stroke, wider than the 1.5-unit cut, so the arrow shape shows.
            head << tip + dir * 1.9 << tip + normal * 1.7 << tip - normal * 1.7;
            p.drawPolygon(head);
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    }
    case Kind::cloudDone: {
        fillCloud(p);
        QPainterPath tick;
        // The tick is cut 2 units wide out of the filled cloud, so it shows as a gap in the colour
        // rather than as a stroke of its own.
        tick.moveTo(7.6, 13.6);
        tick.lineTo(10.4, 16.4);
        tick.lineTo(16.0, 10.8);
        cutOut(p, tick, 2.0);
        break;
    }
    case Kind::cloudOff:
        fillCloud(p);
        strikeThrough(p, color);
        break;
    case Kind::qrCode:
        p.drawPath(qrShape());
        break;
    case Kind::play: {
        QPolygonF triangle;
        triangle << QPointF(8, 5) << QPointF(19, 12) << QPointF(8, 19);
        p.drawPolygon(triangle);
        break;
    }
    case Kind::stop:
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 1, 1);
        break;
    case Kind::settings:
        p.drawPath(gearShape());
        break;
    case Kind::moreVert:
        for (qreal y : {5.0, 12.0, 19.0}) {
            p.drawEllipse(QPointF(12, y), 2.0, 2.0);
        }
        break;
    case Kind::arrowBack: {
        p.setBrush(Qt::NoBrush);
        // A miter join keeps the head's corner at (5, 12) sharp instead of rounded.
        p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.drawLine(QPointF(19.5, 12), QPointF(5.5, 12));
        QPainterPath head;
        head.moveTo(12, 5);
        head.lineTo(5, 12);
        head.lineTo(12, 19);
        p.drawPath(head);
        break;
    }
    case Kind::folderOff:
        fillFolder(p);
        strikeThrough(p, color);
        break;
    case Kind::folder:
        fillFolder(p);
        break;
    case Kind::folderOpen: {
        // This is the same tab as the closed folder, followed by a thin back strip and a front
        // panel slanted to the right.
        p.drawRoundedRect(QRectF(2.0, 4.0, 8.5, 4.0), 2.0, 2.0);
        p.drawRoundedRect(QRectF(2.0, 6.0, 18.0, 3.0), 1.0, 1.0);
        QPolygonF front;
        front << QPointF(5.0, 10.0) << QPointF(23.0, 10.0) << QPointF(20.0, 20.0) << QPointF(2.0, 20.0);
        p.drawPolygon(front);
        break;
    }
    case Kind::contentCopy:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawRoundedRect(QRectF(8.0, 7.0, 11.0, 14.0), 1.5, 1.5);
        // An open L stroke outlines the sheet behind; it stays above and left of the front sheet's
        // rectangle and never touches it.
        p.drawPolyline(QPolygonF({QPointF(5.0, 17.0), QPointF(5.0, 3.0), QPointF(16.0, 3.0)}));
        break;
    case Kind::close:
        p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::SquareCap));
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Kind::lock: {
        p.drawRoundedRect(QRectF(5, 10, 14, 11), 2, 2);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::FlatCap));
        // drawArc takes sixteenths of a degree. Here 0 to 180 degrees is the upper half of an
        // ellipse centred at (12, 8), and the two short lines carry its ends from y 8 down to the
        // body's top at y 10.
        p.drawArc(QRectF(8, 3.5, 8, 9), 0, 180 * 16);
        p.drawLine(QPointF(8, 8), QPointF(8, 10));
        p.drawLine(QPointF(16, 8), QPointF(16, 10));
        break;
    }
    case Kind::power: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 3), QPointF(12, 12));
        // The arc starts at 60 degrees and sweeps 300 clockwise (a negative span), ending at 120.
        // This leaves a 60-degree gap at the top, where the stem runs.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, -300 * 16);
        break;
    }
    case Kind::image: {
        p.drawPath(frameAround(QRectF(3, 3, 18, 18), 2, QRectF(5, 5, 14, 14)));
        QPolygonF hills;
        hills << QPointF(6, 17) << QPointF(9.5, 12.5) << QPointF(12, 15.5) << QPointF(15, 11.5)
              << QPointF(18, 17);
        // The hills are filled inside the opening; their base at y 17 stays above the frame's
        // inner bottom edge at y 19.
        p.drawPolygon(hills);
        break;
    }
    case Kind::highQuality: {
        QPainterPath frame;
        frame.addRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        QPainterPath letters;
        letters.addRect(QRectF(6, 8, 1.6, 8));
        letters.addRect(QRectF(9.4, 8, 1.6, 8));
        letters.addRect(QRectF(6, 11.2, 5, 1.6));
        QPainterPath q;
        q.addRoundedRect(QRectF(13, 8, 5, 7), 1, 1);
        QPainterPath qHole;
        qHole.addRect(QRectF(14.6, 9.6, 1.8, 3.8));
        letters.addPath(q.subtracted(qHole));
        letters.addRect(QRectF(15.2, 14.2, 1.6, 2.4));
        // The letters are subtracted from the frame, so they show as cut-outs. The Q's hole is
        // removed from the Q first, and its tail rectangle reaches below the Q's bottom edge at y
        // 15.
        p.drawPath(frame.subtracted(letters));
        break;
    }
    case Kind::rename: {
        QPolygonF pencil;
        pencil << QPointF(4, 17) << QPointF(14.5, 6.5) << QPointF(17.5, 9.5) << QPointF(7, 20)
               << QPointF(4, 20);
        p.drawPolygon(pencil);
        p.drawPolygon(
            QPolygonF({QPointF(15.7, 5.3), QPointF(17.3, 3.7), QPointF(20.3, 6.7), QPointF(18.7, 8.3)}));
        p.drawRect(QRectF(12, 18.5, 9, 1.8));
        break;
    }
    case Kind::systemUpdate: {
        p.drawPath(frameAround(QRectF(5, 1.5, 14, 21), 2, QRectF(7, 4.5, 10, 15)));
        p.drawRect(QRectF(11.1, 7, 1.8, 6));
        p.drawPolygon(QPolygonF({QPointF(8.5, 12), QPointF(15.5, 12), QPointF(12, 16)}));
        break;
    }
    case Kind::refresh: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::FlatCap));
        // A 300-degree arc starting at 45 degrees leaves a gap at the upper right. The filled
        // corner triangle serves as the arrow head there, which is why the pen and brush switch
        // back to filling.
        p.drawArc(QRectF(5, 5, 14, 14), 45 * 16, 300 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF({QPointF(20, 3.5), QPointF(20, 10), QPointF(13.5, 10)}));
        break;
    }
    case Kind::bugReport: {
        p.drawEllipse(QRectF(7, 7, 10, 14));
        p.drawEllipse(QRectF(9, 3.5, 6, 5));
        // The legs are stroked while the fill brush is still set; drawLine uses only the pen, so
        // the brush has no effect on them.
        p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
        for (qreal y : {10.0, 14.0, 18.0}) {
            p.drawLine(QPointF(3.5, y - 1), QPointF(7.5, y));
            p.drawLine(QPointF(20.5, y - 1), QPointF(16.5, y));
        }
        QPainterPath seam;
        seam.moveTo(12, 9);
        seam.lineTo(12, 20);
        // The seam is cut last so that it shows through the body and head already painted.
        cutOut(p, seam, 1.4);
        break;
    }
    case Kind::description: {
        QPolygonF page;
        page << QPointF(5, 2) << QPointF(14, 2) << QPointF(20, 8) << QPointF(20, 22) << QPointF(5, 22);
        p.drawPolygon(page);
        QPainterPath lines;
        lines.moveTo(8.5, 13);
        lines.lineTo(16.5, 13);
        lines.moveTo(8.5, 17);
        lines.lineTo(16.5, 17);
        // This subpath follows the folded corner's edge and base, separating the corner triangle
        // from the rest of the page.
        lines.moveTo(14, 2.5);
        lines.lineTo(14, 8);
        lines.lineTo(19.5, 8);
        cutOut(p, lines, 1.6);
        break;
    }
    case Kind::cancel: {
        p.drawEllipse(QPointF(12, 12), 10, 10);
        QPainterPath cross;
        cross.moveTo(8.5, 8.5);
        cross.lineTo(15.5, 15.5);
        cross.moveTo(15.5, 8.5);
        cross.lineTo(8.5, 15.5);
        cutOut(p, cross, 2.0);
        break;
    }
    }
}

QImage render(Kind kind, const QColor& color, const QSize& deviceSize) {
    // Filling the image with transparent first leaves every part that no shape covers see-through.
    // The Clear cuts rely on the same transparency.
    QImage image(deviceSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The grid is fitted to the shorter side and centred along the longer one. For 48 × 32 device
    // pixels, side is 32, the painter moves 8 to the right and scales by 32 / 24 ≈ 1.33.
    const qreal side = qMin(deviceSize.width(), deviceSize.height());
    p.translate((deviceSize.width() - side) / 2.0, (deviceSize.height() - side) / 2.0);
    p.scale(side / 24.0, side / 24.0);
    paintGlyph(p, kind, color);
    return image;
}

class PaintedIconEngine : public QIconEngine {
public:
    PaintedIconEngine(Kind kind, QColor color) : kind_(kind), color_(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // A painter with no device falls back to ratio 1. The image is rendered at device
        // resolution; for example, a 24 × 24 rect at ratio 2 gives 48 × 48. Tagging the image with
        // the ratio makes drawImage place it back into the 24-unit rect at one device pixel per
        // image pixel.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QImage image = render(kind_, colorFor(mode), rect.size() * ratio);
        image.setDevicePixelRatio(ratio);
        painter->drawImage(rect, image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        // Here size is used as pixels exactly as given, with no device ratio applied.
        return QPixmap::fromImage(render(kind_, colorFor(mode), size));
    }

    // The copy keeps the kind and the undimmed colour; any dimming for the disabled mode is still
    // applied per paint.
    QIconEngine* clone() const override { return new PaintedIconEngine(kind_, color_); }

private:
    QColor colorFor(QIcon::Mode mode) const {
        QColor color = color_;
        if (mode == QIcon::Disabled) {
            // Disabled icons keep 38% of the colour's alpha. An opaque colour ends near 97 of 255,
            // the same fade the theme palette gives to disabled text.
            color.setAlphaF(color.alphaF() * 0.38);
        }
        return color;
    }

    Kind kind_;
    QColor color_;
};

} // namespace

QIcon AppIcons::icon(Kind kind, const QColor& color) {
    // QIcon takes ownership of the engine, and nothing is painted until the icon is drawn or asked
    // for a pixmap.
    return QIcon(new PaintedIconEngine(kind, color));
}

QPixmap AppIcons::pixmap(Kind kind, const QColor& color, int size, qreal devicePixelRatio) {
    // The logical size is multiplied by the ratio and rounded: 24 at ratio 1.5 renders 36 × 36
    // device pixels. Setting the ratio afterwards makes the pixmap lay out as 24 logical pixels
    // again.
    const int device = qRound(size * devicePixelRatio);
    QPixmap pixmap = QPixmap::fromImage(render(kind, color, QSize(device, device)));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace orvane::ui
