#pragma once
// The program's icons, drawn as vector shapes on a 24-unit grid in the Material manner, so they are
// sharp at any size and need no image files. Each icon is painted in the colour asked for; disabled
// icons are painted faded.
#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace orvane::ui {

class AppIcons {
public:
    enum class Kind {
        cloudSync, // cloud with two turning arrows: a start under way
        cloudDone, // cloud with a tick: the server runs
        cloudOff,  // crossed-out cloud: the server is stopped
        qrCode,
        play,
        stop,
        settings,
        moreVert,
        arrowBack,
        folderOff,
        folder,
        folderOpen,
        contentCopy,
        close,
        power,
        image,
        highQuality, // "HQ" in a rounded frame
        rename,      // a pencil over a line
        systemUpdate,
        refresh,
        bugReport,   // an insect
        description, // a page with lines
        cancel,      // a cross in a disc
        lock,        // a closed padlock
    };

    static QIcon icon(Kind kind, const QColor& color);
    // The icon drawn at `size` logical pixels for a screen with `devicePixelRatio`.
    static QPixmap pixmap(Kind kind, const QColor& color, int size, qreal devicePixelRatio = 1.0);
};

} // namespace orvane::ui
