/*
 * Builds the application-wide look from the colour and shape values AppThemeData declares. palette
 * maps them onto QPalette roles, and styleSheet fills them into one Qt style sheet whose rules are
 * keyed on the widgets' "role" property. apply installs the resources, Fusion style, palette, body
 * font and sheet on the QApplication, in that order. css turns colours into style-sheet text, and
 * withAlpha makes translucent variants for the hover, pressed and disabled states. applyElevation
 * stands apart and gives a single widget a drop shadow.
 */
#include "ui/app_theme_data.h"

#include <QApplication>
#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QStyleFactory>
#include <QWidget>

// Outside any namespace, as Qt's resource macro requires.
static void initAssets() {
    // This registers the compiled resource named assets, so the :/assets/icons/ images the style
    // sheet points at can be found.
    Q_INIT_RESOURCE(assets);
}

namespace orvane::ui {

namespace {

QString css(const QColor& color) {
    // Opaque colours become #rrggbb text, since nothing is lost. Any other colour uses rgba() with
    // the alpha as 0 to 255, so its translucency reaches the sheet.
    if (color.alpha() == 255) {
        return color.name(QColor::HexRgb);
    }
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// The colour arrives by value, so the caller's own colour is left unchanged.
QColor withAlpha(QColor color, int alpha) {
    color.setAlpha(alpha);
    return color;
}

} // namespace

QPalette AppThemeData::palette() {
    QPalette p;
    p.setColor(QPalette::Window, background());
    p.setColor(QPalette::WindowText, onSurface());
    p.setColor(QPalette::Base, surface());
    p.setColor(QPalette::AlternateBase, background());
    p.setColor(QPalette::Text, onSurface());
    p.setColor(QPalette::PlaceholderText, onSurfaceVariant());
    p.setColor(QPalette::Button, surface());
    p.setColor(QPalette::ButtonText, primary());
    p.setColor(QPalette::Highlight, primary());
    p.setColor(QPalette::HighlightedText, onPrimary());
    p.setColor(QPalette::Link, primary());
    p.setColor(QPalette::ToolTipBase, inverseSurface());
    p.setColor(QPalette::ToolTipText, onInverseSurface());
    // Disabled text keeps 97 of 255 alpha, about 38%, the same fade the icon engine applies to
    // disabled icons.
    p.setColor(QPalette::Disabled, QPalette::Text, withAlpha(onSurface(), 97));
    p.setColor(QPalette::Disabled, QPalette::WindowText, withAlpha(onSurface(), 97));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, withAlpha(onSurface(), 97));
    return p;
}

// Fields and outlined buttons that thicken their border on focus take one pixel off their padding,
// so their contents do not move when focus arrives.
QString AppThemeData::styleSheet() {
    // The hover and pressed overlays are the primary green at 20 and 41 of 255 alpha, about 8% and
    // 16%, drawn over whatever lies behind the control.
    const QString primaryHover = css(withAlpha(primary(), 20));
    const QString primaryPressed = css(withAlpha(primary(), 41));
    // The numbered markers are filled by the arg calls below in order, because QString::arg
    // replaces the lowest-numbered markers still present. The five colours fill %1 to %5,
    // kCardRadius fills %6, the next six fill %7 to %12, kFieldRadius fills %13 and the last six
    // fill %14 to %19. A new value needs the next free number and its own argument at the end, or
    // every later value shifts.
    return QStringLiteral(R"(
*[role="page"] { background: %1; }
*[role="appBar"] { background: %2; }
*[role="appBar"] QLabel { color: %3; font-size: 20px; }
*[role="appBar"] QToolButton {
    border: 2px solid transparent; border-radius: 20px; background: transparent; outline: none;
    min-width: 36px; max-width: 36px; min-height: 36px; max-height: 36px;
}
*[role="appBar"] QToolButton:focus { border-color: %3; }
*[role="appBar"] QToolButton:hover { background: rgba(255, 255, 255, 40); }
*[role="appBar"] QToolButton:pressed { background: rgba(255, 255, 255, 72); }
*[role="bottomBar"] { background: %4; border: none; border-top: 1px solid %5; }
*[role="card"] { background: %4; border: none; border-radius: %6px; }
QLabel[role="heading"] { font-weight: bold; font-size: 16px; }
QLabel[role="noticeHeading"] { font-weight: bold; font-size: 22px; }
QLabel[role="secondaryText"] { color: %7; }
QLabel[role="caption"] { color: %7; font-size: 12px; }
QToolButton[role="iconButton"] {
    border: 2px solid transparent; border-radius: 20px; background: transparent; outline: none;
    min-width: 36px; max-width: 36px; min-height: 36px; max-height: 36px;
}
QToolButton[role="iconButton"]:focus { border-color: %19; }
QToolButton[role="iconButton"]:hover { background: %8; }
QToolButton[role="iconButton"]:pressed { background: %9; }
QPushButton[role="raised"] {
    background: %4; color: %2; border: 2px solid transparent; border-radius: 20px; outline: none;
    min-height: 36px; padding: 0px 22px 0px 14px; font-weight: 600;
}
QPushButton[role="raised"]:focus { border-color: %19; }
QPushButton[role="raised"]:hover { background: #F1F8F1; }
QPushButton[role="raised"]:pressed { background: #E4F1E4; }
QPushButton[role="textButton"] {
    background: transparent; color: %2; border: 2px solid transparent; border-radius: 20px; outline: none;
    min-height: 36px; padding: 0px 10px; font-weight: 600;
}
QPushButton[role="textButton"]:focus { border-color: %19; }
QPushButton[role="textButton"]:hover { background: %8; }
QPushButton[role="textButton"]:pressed { background: %9; }
QMenu { background: %4; border: 1px solid %5; padding: 8px 0px; }
QMenu::item { padding: 12px 32px 12px 12px; min-height: 24px; min-width: 112px; color: %10; background: transparent; }
QMenu::item:selected { background: %8; }
QMenu::icon { padding-left: 12px; }
QToolTip { background: %11; color: %12; border: none; padding: 4px 8px; font-size: 12px; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0px; }
QScrollBar::handle:vertical { background: #C2C9BD; border-radius: 4px; min-height: 32px; }
QScrollBar::handle:vertical:hover { background: #A9B1A4; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QLineEdit, QComboBox {
    background: %4; border: 1px solid #C2C9BD; border-radius: %13px; padding: 4px 10px; min-height: 24px;
}
QLineEdit:focus, QComboBox:focus { border: 2px solid %2; padding: 3px 9px; }
QLineEdit[error="true"], QComboBox[error="true"] { border: 1px solid %14; }
QComboBox { padding-right: 32px; }
QComboBox:focus { padding-right: 31px; }
QComboBox::drop-down {
    subcontrol-origin: border; subcontrol-position: center right; width: 32px; border: none; background: transparent;
}
QComboBox::down-arrow { image: url(:/assets/icons/arrow_drop_down.png); width: 24px; height: 24px; }
QComboBox { combobox-popup: 0; }
QComboBox QAbstractItemView { background: %4; border: 1px solid %5; selection-background-color: %8; selection-color: %10; outline: none; }
QComboBox QAbstractItemView::item { min-height: 36px; padding: 0px 10px; color: %10; background: transparent; }
QComboBox QAbstractItemView::item:selected { background: %8; }
QPushButton[role="raised"]:disabled { color: rgba(25, 28, 25, 97); background: #ECEFEA; }
QPushButton[role="danger"] {
    background: %14; color: %15; border: 2px solid transparent; border-radius: 20px; outline: none;
    min-height: 36px; padding: 0px 22px 0px 14px; font-weight: 600;
}
QPushButton[role="danger"]:focus { border-color: %19; }
QPushButton[role="outlined"] {
    background: transparent; color: %2; border: 1px solid #72796F; border-radius: 20px; outline: none;
    min-height: 38px; padding: 0px 24px 0px 16px; font-weight: 600;
}
QPushButton[role="outlined"]:focus { border: 2px solid %19; padding: 0px 23px 0px 15px; }
QPushButton[role="outlined"]:hover { background: %8; }
QCheckBox { spacing: 12px; }
QCheckBox::indicator {
    width: 14px; height: 14px; border: 2px solid %7; border-radius: 2px; background: %4;
}
QCheckBox::indicator:hover { border-color: %2; }
QCheckBox::indicator:checked { background: %2; border-color: %2; image: url(:/assets/icons/check_box_tick.png); }
QCheckBox::indicator:disabled { border-color: rgba(25, 28, 25, 97); }
QFrame[role="valueBox"] { background: %16; border-radius: %13px; }
QFrame[role="errorBox"] { background: %17; border-radius: %13px; }
QFrame[role="errorBox"] QLabel { color: %18; }
QLabel[role="errorText"] { color: %14; }
QProgressBar[role="linear"] { background: %5; border: none; border-radius: 4px; max-height: 8px; min-height: 8px; }
QProgressBar[role="linear"]::chunk { background: %2; border-radius: 4px; }
)")
        .arg(css(background()), css(primary()), css(onPrimary()), css(surface()), css(outlineVariant()))
        .arg(kCardRadius)
        .arg(css(onSurfaceVariant()), primaryHover, primaryPressed, css(onSurface()), css(inverseSurface()),
             css(onInverseSurface()))
        .arg(kFieldRadius)
        .arg(css(error()), css(onError()), css(surfaceContainer()), css(errorContainer()),
             css(onErrorContainer()), css(focusRing()));
}

void AppThemeData::apply(QApplication& app) {
    // Resources come first, because the style sheet installed last points at images inside them.
    initAssets();
    // The style is set before the palette, because switching styles can reset the application
    // palette to the style's own.
    app.setStyle(QStyleFactory::create("Fusion"));
    app.setPalette(palette());
    QFont font = app.font();
    // This sets a 14-pixel body font for every widget; style-sheet rules that set font-size
    // override it for their roles.
    font.setPixelSize(14);
    app.setFont(font);
    // The sheet is installed last, and its rules take precedence over the palette and the font for
    // the widgets they match.
    app.setStyleSheet(styleSheet());
}

void AppThemeData::applyElevation(QWidget* widget, int level) {
    // The effect is parented to the widget, and setGraphicsEffect deletes any effect the widget
    // already had. Calling this again therefore replaces the shadow rather than stacking a second
    // one.
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    // The shadow grows with the level: level 1 gives a blur of 8, an offset of 1 pixel down and an
    // alpha of 44 of 255. Level 0 still leaves a faint shadow with blur 4 and alpha 36.
    shadow->setBlurRadius(4.0 + 4.0 * level);
    shadow->setOffset(0, level);
    shadow->setColor(QColor(0, 0, 0, 36 + 8 * level));
    widget->setGraphicsEffect(shadow);
}

} // namespace orvane::ui
