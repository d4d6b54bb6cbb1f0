// Draws the program's pictures: the title-bar logo (white camera and name, transparent background)
// and the application icon (white camera on a green rounded square) at 256 and 48 pixels; the
// scalable icon, orvane-serveur.svg, is the same drawing written out. Run by hand when they change:
//   g++ -std=c++20 -fPIC tools/draw_logo.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_logo
//   QT_QPA_PLATFORM=offscreen /tmp/draw_logo assets/icons
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kGreen(0x2F, 0xA8, 0x36);

// A camera in a `size` square at `origin`: body, viewfinder bump and a lens in `lensColor`.
void drawCamera(QPainter& p, QPointF origin, qreal size, const QColor& bodyColor, const QColor& lensColor) {
    const qreal u = size / 24.0;
    QPainterPath body;
    body.addRoundedRect(QRectF(origin.x() + 2 * u, origin.y() + 6 * u, 20 * u, 15 * u), 3 * u, 3 * u);
    QPainterPath bump;
    bump.addRoundedRect(QRectF(origin.x() + 7.5 * u, origin.y() + 3 * u, 9 * u, 5 * u), 1.5 * u, 1.5 * u);
    p.setPen(Qt::NoPen);
    p.setBrush(bodyColor);
    p.drawPath(body.united(bump));
    const QPointF centre(origin.x() + 12 * u, origin.y() + 13.5 * u);
    p.setBrush(lensColor);
    p.drawEllipse(centre, 5 * u, 5 * u);
    p.setBrush(bodyColor);
    p.drawEllipse(centre, 3 * u, 3 * u);
    // The medical cross in the lens.
    p.setBrush(lensColor);
    p.drawRect(QRectF(centre.x() - 0.6 * u, centre.y() - 2 * u, 1.2 * u, 4 * u));
    p.drawRect(QRectF(centre.x() - 2 * u, centre.y() - 0.6 * u, 4 * u, 1.2 * u));
    p.setBrush(lensColor);
    p.drawEllipse(QPointF(origin.x() + 18.5 * u, origin.y() + 9 * u), 1 * u, 1 * u);
}

// The application icon, drawn on a 256-unit grid scaled to `size` pixels.
QImage drawIcon(int size) {
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
    drawCamera(p, QPointF(32, 28), 192, Qt::white, kGreen);
    return icon;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? argv[1] : ".";

    // Title-bar logo, drawn at twice its 40-pixel height for sharp high-density screens.
    QFont font("DejaVu Sans");
    font.setBold(true);
    font.setPixelSize(40);
    const int textWidth = QFontMetrics(font).horizontalAdvance("Orvane");
    QImage logo(82 + textWidth + 4, 80, QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::transparent);
    {
        QPainter p(&logo);
        p.setRenderHint(QPainter::Antialiasing);
        drawCamera(p, QPointF(4, 8), 64, Qt::white, kGreen);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(82, 0, textWidth + 4, 80), Qt::AlignVCenter | Qt::AlignLeft, "Orvane");
    }
    logo.save(folder + "/logo-transparent.png");

    drawIcon(256).save(folder + "/orvane-serveur.png");
    drawIcon(48).save(folder + "/orvane-serveur-48.png");
    return 0;
}
