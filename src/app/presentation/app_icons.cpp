/*
 * Draws the application's icons as vector shapes on a 24-unit grid and rasterises them at whatever
 * device size is asked, so they stay sharp at any scale. render makes a transparent image, centres
 * a square as large as the shorter side and scales the grid onto it; paintGlyph then fills the
 * chosen shape in one colour. Some glyphs are partly erased with Clear composition (ticks, sync
 * arrows, strike gaps), so the background shows through. PaintedIconEngine renders again on each
 * paint or pixmap request, and AppIcons wraps it in a QIcon or returns one pixmap.
 */
#include "app/presentation/app_icons.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace orvane::ui {

namespace {

using Kind = AppIcons::Kind;

// Three circles over a rounded base; uniting and simplifying them gives one outline with no inner
// edges, so later cut-outs cross a single filled region.
QPainterPath cloudShape() {
    QPainterPath cloud;
    cloud.addEllipse(QPointF(12.5, 10.5), 5.5, 5.5);
    cloud.addEllipse(QPointF(7.0, 14.0), 4.0, 4.0);
    cloud.addEllipse(QPointF(18.0, 14.5), 3.5, 3.5);
    QPainterPath base;
    base.addRoundedRect(QRectF(3.0, 13.0, 18.5, 5.5), 2.75, 2.75);
    QPainterPath shape = cloud.united(base);
    shape.setFillRule(Qt::WindingFill);
    return shape.simplified();
}

QPainterPath folderShape() {
    QPainterPath folder;
    folder.moveTo(2.5, 5.5);
    folder.lineTo(9.5, 5.5);
    folder.lineTo(11.5, 7.5);
    folder.lineTo(20.0, 7.5);
    folder.quadTo(21.5, 7.5, 21.5, 9.0);
    folder.lineTo(21.5, 18.0);
    folder.quadTo(21.5, 19.5, 20.0, 19.5);
    folder.lineTo(4.0, 19.5);
    folder.quadTo(2.5, 19.5, 2.5, 18.0);
    folder.closeSubpath();
    return folder;
}

QPainterPath gearShape() {
    QPainterPath gear;
    gear.addEllipse(QPointF(12, 12), 7.0, 7.0);
    // Eight teeth at 45° steps. Each tooth spans y -10 to -5 about the origin and is rotated, then
    // moved to (12, 12). Its outer edge is 10 units from the centre and its inner end lies inside
    // the 7-unit disc.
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
    // The hole is subtracted after all the teeth are united, so no tooth fills it back in.
    return gear.subtracted(hole);
}

QPainterPath qrShape() {
    QPainterPath qr;
    // Each finder is an 8-unit square with a 4-unit hole, which leaves a ring 2 units wide, plus a
    // 2-unit square in the middle of the hole at (x+3, y+3).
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
    // Eight 2-unit squares fill the lower-right area that the three finders leave free.
    const QPointF dots[] = {{13, 13}, {17, 13}, {15, 15}, {19, 15}, {13, 17}, {17, 17}, {15, 19}, {19, 19}};
    for (const QPointF& dot : dots) {
        qr.addRect(QRectF(dot, QSizeF(2, 2)));
    }
    return qr;
}

// A cut through the shape along the diagonal, with a bar in the gap: the Material "off" mark.
void strikeThrough(QPainter& p, const QColor& color) {
    // First erases a 4.2-wide diagonal band, then draws a 1.8-wide bar inside it. This leaves a
    // clear gap of (4.2 - 1.8) / 2 = 1.2 units between the bar and the shape on each side.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::transparent, 4.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.8, 3.8), QPointF(20.2, 20.2));
}

// Cuts a line drawing out of what is painted already.
void cutOut(QPainter& p, const QPainterPath& path, qreal width) {
    // In Clear mode the stroke erases: pixels under it become transparent, whatever the pen
    // colour.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::transparent, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    // SourceOver is restored so later fills paint normally. The brush stays NoBrush, so callers
    // that fill afterwards must set it again.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Paints the icon on the 24-unit grid (the painter is already scaled).
void paintGlyph(QPainter& p, Kind kind, const QColor& color) {
    // Glyphs are filled by default; only arrowBack switches to a pen.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    switch (kind) {
    case Kind::cloudSync: {
        p.drawPath(cloudShape());
        QPainterPath arrows;
        // Two 140° arcs of radius 3.2 run from 20° to 160° and from 200° to 340°, leaving two 40°
        // gaps.
        const QPointF c(12.0, 13.6);
        const QRectF ring(c.x() - 3.2, c.y() - 3.2, 6.4, 6.4);
        arrows.arcMoveTo(ring, 20);
        arrows.arcTo(ring, 20, 140);
        arrows.arcMoveTo(ring, 200);
        arrows.arcTo(ring, 200, 140);
        cutOut(p, arrows, 1.3);
        // Arrow heads at the end of each arc.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        // In Clear mode only the shape matters; any opaque brush erases the arrow heads.
        p.setBrush(Qt::black);
        for (qreal angle : {160.0, 340.0}) {
            const qreal rad = qDegreesToRadians(angle);
            // y is subtracted because screen y grows downwards. At 160° the tip is about (12 -
            // 3.01, 13.6 - 1.09) = (8.99, 12.51).
            const QPointF tip(c.x() + 3.2 * qCos(rad), c.y() - 3.2 * qSin(rad));
            // Tangent direction of a counter-clockwise arc.
            const QPointF dir(-qSin(rad), -qCos(rad));
            const QPointF normal(dir.y(), -dir.x());
            QPolygonF head;
            // The triangle points 1.7 units ahead along the tangent, on a base 3.0 wide across it.
            head << tip + dir * 1.7 << tip + normal * 1.5 << tip - normal * 1.5;
            p.drawPolygon(head);
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    }
    case Kind::cloudDone: {
        p.drawPath(cloudShape());
        QPainterPath tick;
        tick.moveTo(8.9, 13.9);
        tick.lineTo(11.1, 16.1);
        tick.lineTo(15.6, 11.6);
        cutOut(p, tick, 1.6);
        break;
    }
    case Kind::cloudOff:
        p.drawPath(cloudShape());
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
        // NoBrush keeps the open head path from being filled into a triangle. Square caps and a
        // miter join keep the point sharp.
        p.setBrush(Qt::NoBrush);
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
        p.drawPath(folderShape());
        strikeThrough(p, color);
        break;
    }
}

// Example: a 48×32 size gives side 32, a shift of 8 to the right and a scale of 32/24 ≈ 1.33, so
// the glyph fills a centred 32×32 square.
QImage render(Kind kind, const QColor& color, const QSize& deviceSize) {
    // The image starts transparent, so erased areas and the margins around the square stay
    // see-through.
    QImage image(deviceSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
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
        // Renders at the rect size times the device ratio and tags the image with that ratio. For
        // example, a 16×16 rect on a 2.0 screen gets a sharp 32×32 image drawn back into 16×16.
        // Without a device the ratio is 1.0.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QImage image = render(kind_, colorFor(mode), rect.size() * ratio);
        image.setDevicePixelRatio(ratio);
        painter->drawImage(rect, image);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        // Here size is taken as device pixels, and no ratio is set on the result.
        return QPixmap::fromImage(render(kind_, colorFor(mode), size));
    }

    // Qt calls clone when an icon is detached; only the kind and the base colour are copied.
    QIconEngine* clone() const override { return new PaintedIconEngine(kind_, color_); }

private:
    // Only the mode matters; the state is ignored. A Disabled icon keeps 38 % of the base alpha,
    // so an opaque colour drops to 0.38. Every other mode uses the colour as given.
    QColor colorFor(QIcon::Mode mode) const {
        QColor color = color_;
        if (mode == QIcon::Disabled) {
            color.setAlphaF(color.alphaF() * 0.38);
        }
        return color;
    }

    Kind kind_;
    QColor color_;
};

} // namespace

QIcon AppIcons::icon(Kind kind, const QColor& color) {
    // The QIcon takes ownership of the engine.
    return QIcon(new PaintedIconEngine(kind, color));
}

QPixmap AppIcons::pixmap(Kind kind, const QColor& color, int size, qreal devicePixelRatio) {
    // size is in logical pixels. For example, 24 at ratio 1.5 renders 36 device pixels, then the
    // ratio makes the pixmap lay out as 24.
    const int device = qRound(size * devicePixelRatio);
    QPixmap pixmap = QPixmap::fromImage(render(kind, color, QSize(device, device)));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace orvane::ui
