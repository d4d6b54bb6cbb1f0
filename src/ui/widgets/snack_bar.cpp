/*
 * Shows short-lived notices on a host widget. hostFor walks up from the anchor to the nearest
 * ancestor marked "noticeHost", or stops at the window. showNotice retires any live notice on that
 * host and creates a new child of the host. Each notice places itself along the host's bottom edge
 * and places itself again on every host resize through an event filter. The "replaced" property
 * marks notices that are hidden but not yet deleted, so current() skips them before deleteLater
 * has run.
 */
#include "ui/widgets/snack_bar.h"

#include "ui/app_theme_data.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace orvane::ui {

namespace {
constexpr int kMargin = AppThemeData::kPageMargin;
constexpr const char* kNoticeName = "snackBar";
} // namespace

QWidget* SnackBar::hostFor(QWidget* anchor) {
    for (QWidget* w = anchor; w != nullptr; w = w->parentWidget()) {
        if (w->property("noticeHost").toBool()) {
            return w;
        }
        // The search stops at the first window, even if an ancestor beyond it is marked.
        if (w->isWindow()) {
            return w;
        }
    }
    return anchor;
}

SnackBar* SnackBar::current(QWidget* anchor) {
    QWidget* host = hostFor(anchor);
    for (auto* notice : host->findChildren<SnackBar*>(kNoticeName, Qt::FindDirectChildrenOnly)) {
        // A notice that was replaced, or whose duration has run out, can still be a child until
        // deleteLater runs; the property keeps it from counting.
        if (!notice->property("replaced").toBool()) {
            return notice;
        }
    }
    return nullptr;
}

SnackBar* SnackBar::showNotice(QWidget* anchor, const QString& text, Kind kind,
                               std::chrono::milliseconds duration) {
    QWidget* host = hostFor(anchor);
    if (SnackBar* previous = current(anchor)) {
        // Marked before deleteLater, so a current() call in the same event-loop turn already
        // ignores it.
        previous->setProperty("replaced", true);
        previous->hide();
        previous->deleteLater();
    }
    // Owned by the host widget, as Qt children are.
    auto* notice = new SnackBar(host, text, kind, duration);
    notice->show();
    notice->raise();
    return notice;
}

void SnackBar::setTextSelectable(bool selectable) {
    label_->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}

SnackBar::SnackBar(QWidget* host, const QString& text, Kind kind, std::chrono::milliseconds duration)
    : QFrame(host), label_(new QLabel(text, this)), kind_(kind), duration_(duration) {
    setObjectName(kNoticeName);
    QColor background = AppThemeData::inverseSurface();
    QColor foreground = AppThemeData::onInverseSurface();
    // A normal notice keeps the inverse-surface colours; success and error swap in the primary and
    // error pairs.
    if (kind == Kind::success) {
        background = AppThemeData::primary();
        foreground = AppThemeData::onPrimary();
    } else if (kind == Kind::error) {
        background = AppThemeData::error();
        foreground = AppThemeData::onError();
    }
    setStyleSheet(QStringLiteral("QFrame#snackBar { background: %1; border-radius: %2px; }"
                                 "QLabel { color: %3; background: transparent; }")
                      .arg(background.name())
                      .arg(AppThemeData::kNoticeRadius)
                      .arg(foreground.name()));
    label_->setWordWrap(true);
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(label_);
    AppThemeData::applyElevation(this, 3);
    // Lets eventFilter see the host's resizes, so the notice keeps its width and bottom position.
    host->installEventFilter(this);
    place();
    // The notice is the context object, so this expiry does not run if the notice is deleted
    // first, for example when it is replaced or its host goes away.
    QTimer::singleShot(duration, this, [this] {
        setProperty("replaced", true);
        hide();
        deleteLater();
    });
}

QString SnackBar::text() const {
    return label_->text();
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QFrame::eventFilter(watched, event);
}

void SnackBar::place() {
    QWidget* host = parentWidget();
    // The width spans the host less kMargin on each side, clamped at 0 for a host narrower than
    // two margins.
    const int width = qMax(0, host->width() - 2 * kMargin);
    // heightForWidth gives the wrapped label's height at that width. It returns -1 when the layout
    // has no height-for-width, which is why the size hint is the fallback.
    const int height =
        layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width) : sizeHint().height();
    // The notice's bottom edge sits kMargin above the bottom of the host.
    setGeometry(kMargin, host->height() - kMargin - height, width, height);
}

} // namespace orvane::ui
