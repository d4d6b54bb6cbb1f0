#include "ui/widgets/app_dialog.h"

#include "ui/app_theme_data.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::ui {

AppDialog::AppDialog(QWidget* anchor, const QString& title)
    : QWidget(anchor->window()), panel_(new QFrame(this)), title_(new QLabel(title, panel_)),
      content_(new QVBoxLayout), actions_(new QHBoxLayout) {
    setObjectName("appDialog");
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);

    panel_->setObjectName("dialogPanel");
    panel_->setStyleSheet(QStringLiteral("QFrame#dialogPanel { background: %1; border-radius: %2px; }")
                              .arg(AppThemeData::surface().name())
                              .arg(AppThemeData::kDialogRadius));
    AppThemeData::applyElevation(panel_, 3);
    title_->setObjectName("dialogTitle");
    title_->setStyleSheet(
        QStringLiteral("font-size: 22px; color: %1;").arg(AppThemeData::onSurface().name()));

    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(16);
    column->addWidget(title_);
    content_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(content_);
    actions_->setContentsMargins(0, 4, 0, 0);
    actions_->setSpacing(8);
    actions_->addStretch();
    column->addLayout(actions_);

    parentWidget()->installEventFilter(this);
}

QString AppDialog::title() const {
    return title_->text();
}

QPushButton* AppDialog::addAction(const QString& text) {
    auto* button = new QPushButton(text, panel_);
    button->setProperty("role", "textButton");
    button->setCursor(Qt::PointingHandCursor);
    actions_->addWidget(button);
    connect(button, &QPushButton::clicked, this, &AppDialog::dismiss);
    return button;
}

void AppDialog::placeTitleIn(QBoxLayout* layout, int index) {
    panel_->layout()->removeWidget(title_);
    layout->insertWidget(index, title_);
}

void AppDialog::open() {
    returnFocus_ = QApplication::focusWidget();
    setGeometry(parentWidget()->rect());
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
}

QList<QWidget*> AppDialog::focusableControls() const {
    QList<QWidget*> controls;
    for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) {
            controls << w;
        }
    }
    // Qt's chain follows the order in which widgets joined the dialog, and a caller may add content
    // (a check box) after the buttons exist.
    std::stable_sort(controls.begin(), controls.end(), [this](QWidget* a, QWidget* b) {
        const QPoint at = a->mapTo(this, QPoint(0, 0));
        const QPoint bt = b->mapTo(this, QPoint(0, 0));
        return at.y() != bt.y() ? at.y() < bt.y() : at.x() < bt.x();
    });
    return controls;
}

bool AppDialog::focusNextPrevChild(bool next) {
    if (closing_ || !isVisible()) {
        return QWidget::focusNextPrevChild(next);
    }
    // Round the dialog's own controls: the window's focus chain would lead behind the layer.
    const QList<QWidget*> controls = focusableControls();
    if (controls.isEmpty()) {
        setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    const qsizetype at = controls.indexOf(QApplication::focusWidget());
    qsizetype target = 0;
    if (at < 0) {
        target = next ? 0 : controls.size() - 1;
    } else {
        target = (at + (next ? 1 : controls.size() - 1)) % controls.size();
    }
    controls[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void AppDialog::dismiss() {
    if (closing_) {
        return;
    }
    closing_ = true;
    // The focus goes back before the dialog hides, else Qt would give it to the window's next control
    // (and a scroll area would scroll to it). The caller hears the answer once the dialog is hidden,
    // while its content (a check box) still exists.
    if (returnFocus_ && returnFocus_->isVisible() && returnFocus_->isEnabled() &&
        returnFocus_->window() == window()) {
        returnFocus_->setFocus(Qt::PopupFocusReason);
    }
    hide();
    Q_EMIT finished();
    close();
}

void AppDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppThemeData::scrim());
}

void AppDialog::resizeEvent(QResizeEvent*) {
    // The panel keeps its preferred size, centred, within the window less a margin of 24.
    const QSize available = (size() - QSize(48, 48)).expandedTo(QSize(0, 0));
    const QSize panelSize = panel_->sizeHint().boundedTo(available);
    panel_->setGeometry(
        QRect(QPoint((width() - panelSize.width()) / 2, (height() - panelSize.height()) / 2), panelSize));
}

void AppDialog::mousePressEvent(QMouseEvent* event) {
    if (!panel_->geometry().contains(event->position().toPoint())) {
        dismiss();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AppDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool AppDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace orvane::ui
