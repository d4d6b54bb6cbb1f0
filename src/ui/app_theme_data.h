#pragma once
// The look of the whole program in one place: the colour scheme (the green seed #2FA836 as primary,
// orange secondary, white surfaces, the pale green page background), the shapes (cards, notices,
// dialogs, entry fields) and the application style sheet. Views pick colours and shapes from here
// and mark their widgets with a "role" property that the style sheet styles.
#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace orvane::ui {

class AppThemeData {
public:
    // Colour scheme.
    static QColor primary() { return QColor(0x2F, 0xA8, 0x36); }
    static QColor onPrimary() { return Qt::white; }
    static QColor secondary() { return QColor(0xFF, 0x98, 0x00); }
    static QColor surface() { return Qt::white; }
    static QColor onSurface() { return QColor(0x19, 0x1C, 0x19); }
    static QColor onSurfaceVariant() { return QColor(0x42, 0x49, 0x40); }
    static QColor background() { return QColor(0xF8, 0xFF, 0xF9); }
    static QColor error() { return QColor(0xBA, 0x1A, 0x1A); }
    static QColor onError() { return Qt::white; }
    // The light red of error boxes and the dark red of their text.
    static QColor errorContainer() { return QColor(0xFF, 0xDA, 0xD6); }
    static QColor onErrorContainer() { return QColor(0x41, 0x00, 0x02); }
    // The light grey of boxes that hold a value, such as a path.
    static QColor surfaceContainer() { return QColor(0xEE, 0xEE, 0xEE); }
    // The plain green of a running server (a little deeper than the primary).
    static QColor success() { return QColor(0x4C, 0xAF, 0x50); }
    // Thin separators and outlines.
    static QColor outlineVariant() { return QColor(0xDC, 0xE3, 0xDA); }
    // Notices that are neither success nor failure.
    static QColor inverseSurface() { return QColor(0x2E, 0x31, 0x2E); }
    static QColor onInverseSurface() { return QColor(0xEF, 0xF2, 0xEC); }
    // The ring a control draws along its edge while it has the keyboard focus (white on the green app
    // bar): dark, so that it shows on white, green and red controls alike.
    static QColor focusRing() { return onSurface(); }
    static constexpr int kFocusRingWidth = 2;
    // What lies under a dialog.
    static QColor scrim() { return QColor(0, 0, 0, 82); }

    // Shapes, in logical pixels.
    static constexpr int kCardRadius = 12;
    static constexpr int kNoticeRadius = 8;
    static constexpr int kDialogRadius = 16;
    static constexpr int kFieldRadius = 8;
    static constexpr int kPageMargin = 16;
    static constexpr int kAppBarHeight = 56;
    static constexpr int kBottomBarHeight = 40;

    static QPalette palette();
    static QString styleSheet();
    // Fusion style, the palette, the style sheet and the body font for the whole application.
    static void apply(QApplication& app);
    // The low elevation (1) of cards and raised buttons: a soft shadow under the widget.
    static void applyElevation(QWidget* widget, int level = 1);
};

} // namespace orvane::ui
