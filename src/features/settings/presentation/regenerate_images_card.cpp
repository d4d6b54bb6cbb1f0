/*
 * Lets the person rebuild thumbnails or previews for all images, with live progress and a cancel
 * button. A click first asks the regeneration service for counts; with images to treat, a
 * confirmation dialog with an optional missing-only check box leads to begin(), which subscribes a
 * three-part listener to the service's progress channel. Progress, error and end arrive through
 * that listener and update progress_, errorMessage_ and isRegenerating_, which refresh() turns
 * into the progress line, bar, error box and the swap between the start buttons and cancel.
 * runType_ remembers which button started the run so the focus can return to it.
 */
#include "features/settings/presentation/regenerate_images_card.h"

#include "core/di/service_registry.h"
#include "core/errors/errors.h"
#include "features/settings/presentation/widgets/button_wrap_layout.h"
#include "features/settings/presentation/widgets/card_button.h"
#include "features/settings/presentation/widgets/card_error_box.h"
#include "features/settings/presentation/widgets/settings_card_head.h"
#include "ui/app_theme_data.h"
#include "ui/async/app_loop_task.h"
#include "ui/controllers/common_dialog_controller.h"
#include "ui/focus/focus_handover.h"
#include "ui/widgets/app_dialog.h"
#include "ui/widgets/snack_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <memory>

namespace orvane::settings {

using image_processing::IRegenerationService;
using image_processing::RegenerationStats;
using image_processing::RegenerationType;
using ui::AppIcons;
using ui::AppThemeData;
using ui::SnackBar;

namespace {
constexpr std::chrono::seconds kNoticeDuration(4);
}

// Gives the plural word used in the dialog texts; both, and any value outside the enum, fall to
// the combined label.
QString RegenerateImagesCard::typeLabel(RegenerationType type) {
    switch (type) {
    case RegenerationType::thumbnail:
        return "miniatures";
    case RegenerationType::preview:
        return "previews";
    case RegenerationType::both:
        break;
    }
    return "miniatures et previews";
}

// E.g. 3 of 8 images at 37.5 gives "Progression : 3/8 images (37.5%)".
QString RegenerateImagesCard::progressText(const image_processing::RegenerationProgressEntity& progress) {
    // QString::number does not follow the locale: always a point and one decimal.
    return QString("Progression : %1/%2 images (%3%)")
        .arg(progress.processedCount)
        .arg(progress.totalCount)
        .arg(QString::number(progress.percent, 'f', 1));
}

RegenerateImagesCard::RegenerateImagesCard(const ui::UiContext& context, QWidget* parent)
    : ui::Card(parent), context_(context), progressLine_(new QLabel(this)),
      progressBar_(new QProgressBar(this)), errorBox_(new CardErrorBox(this)),
      thumbnails_(CardButton::make(AppIcons::Kind::image, "Régénérer les miniatures", "raised",
                                   AppThemeData::primary(), this)),
      previews_(CardButton::make(AppIcons::Kind::highQuality, "Régénérer les previews", "raised",
                                 AppThemeData::primary(), this)),
      cancel_(CardButton::make(AppIcons::Kind::cancel, "Annuler", "danger", AppThemeData::onError(), this)) {
    setObjectName("regenerateImagesCard");
    thumbnails_->setObjectName("regenerateThumbnailsButton");
    previews_->setObjectName("regeneratePreviewsButton");
    cancel_->setObjectName("cancelRegenerationButton");
    progressLine_->setObjectName("progressLine");
    progressBar_->setObjectName("progressBar");
    progressBar_->setProperty("role", "linear");
    progressBar_->setTextVisible(false);
    // The bar counts tenths of a percent, so refresh() can pass percent * 10 as an integer.
    progressBar_->setRange(0, 1000);
    progressBar_->setFixedHeight(8);

    auto* buttons = new ButtonWrapLayout;
    buttons->addWidget(thumbnails_);
    buttons->addWidget(previews_);
    buttons->addWidget(cancel_);

    auto* column = SettingsCardHead::layOut(this, AppIcons::Kind::image, "Régénération des images",
                                            "Régénère les miniatures et/ou previews pour toutes les images");
    auto* progress = new QVBoxLayout;
    progress->setSpacing(8);
    progress->addWidget(progressLine_);
    progress->addWidget(progressBar_);
    column->addLayout(progress);
    column->addWidget(errorBox_);
    column->addLayout(buttons);

    connect(thumbnails_, &QPushButton::clicked, this,
            [this] { _startRegeneration(RegenerationType::thumbnail); });
    connect(previews_, &QPushButton::clicked, this,
            [this] { _startRegeneration(RegenerationType::preview); });
    connect(cancel_, &QPushButton::clicked, this, [this] { _cancelRegeneration(); });
    refresh();
}

void RegenerateImagesCard::refresh() {
    // Before the first progress of a run arrives, the line and bar stay hidden even while
    // regenerating.
    const bool showProgress = isRegenerating_ && progress_.has_value();
    progressLine_->setVisible(showProgress);
    progressBar_->setVisible(showProgress);
    if (showProgress) {
        progressLine_->setText(progressText(*progress_));
        // E.g. 42.57 percent becomes 425; the cast drops the remainder.
        progressBar_->setValue(static_cast<int>(progress_->percent * 10.0));
        // QProgressBar repaints itself only for a step of several pixels, and counts a value as shown
        // once its paint event ran. Inside the card's shadow effect that event also runs when the
        // effect redraws the card for the progress line, although only the line reaches the screen:
        // the bar would stay at its first pixels. Marking its own area makes every step reach the screen.
        progressBar_->update();
    }
    errorBox_->showMessage(errorMessage_);
    // The buttons that take over are shown and given the focus before the others are hidden.
    if (isRegenerating_) {
        cancel_->show();
        core::handFocus(thumbnails_, cancel_);
        core::handFocus(previews_, cancel_);
        thumbnails_->hide();
        previews_->hide();
    } else {
        thumbnails_->show();
        previews_->show();
        // After a run the focus goes back to the button of its type; a both run, like a thumbnail
        // one, returns to the thumbnails button.
        core::handFocus(cancel_, runType_ == RegenerationType::preview ? previews_ : thumbnails_);
        cancel_->hide();
    }
    Q_EMIT stateChanged();
}

void RegenerateImagesCard::_startRegeneration(RegenerationType type) {
    ui::runOnAppLoop(
        context_.appLoop, this,
        [registry = context_.registry, type]() -> boost::asio::awaitable<RegenerationStats> {
            co_return co_await registry->get<IRegenerationService>().getRegenerationStats(type);
        },
        [this, type](RegenerationStats stats) {
            // With nothing to treat, no confirmation is asked and no run starts.
            if (stats.totalImages == 0) {
                core::CommonDialogController::showInfoDialog(this, {});
                return;
            }
            showRegenerationConfirmationDialog(this, type, stats,
                                               [this, type](std::optional<RegenerationDialogResult> answer) {
                                                   // A dismissed dialog gives no result and a refusal
                                                   // gives confirmed false; in both cases nothing
                                                   // starts.
                                                   if (answer && answer->confirmed) {
                                                       begin(type, answer->missingOnly);
                                                   }
                                               });
        },
        [this](std::exception_ptr error) {
            SnackBar::showNotice(this,
                                 "Erreur lors du comptage des images : " +
                                     QString::fromStdString(core::describeError(error)),
                                 SnackBar::Kind::error, kNoticeDuration);
        });
}

void RegenerateImagesCard::begin(RegenerationType type, bool missingOnly) {
    isRegenerating_ = true;
    runType_ = type;
    // Clearing the previous run's progress keeps its counts out of the new progress line and end
    // notice.
    progress_.reset();
    errorMessage_.reset();
    refresh();
    // Listeners are told on the Qt main thread, and only while the card still exists.
    QPointer<RegenerateImagesCard> self(this);
    // Three callbacks in this order: each progress step, a failure of the run, and its end.
    core::Listener<image_processing::RegenerationProgressEntity> listener{
        [self](const image_processing::RegenerationProgressEntity& progress) {
            if (self) {
                self->progress_ = progress;
                self->refresh();
            }
        },
        [self](std::exception_ptr error) {
            if (self) {
                self->isRegenerating_ = false;
                self->errorMessage_ = QString::fromStdString(core::describeError(error));
                self->refresh();
            }
        },
        [self] {
            if (!self) {
                return;
            }
            self->isRegenerating_ = false;
            self->refresh();
            const auto& progress = self->progress_;
            // No progress received, or a total under 1, gives the bare text; otherwise e.g.
            // "Régénération terminée : 8/8 images".
            const QString text = !progress || progress->totalCount < 1
                                     ? QString("Régénération terminée")
                                     : QString("Régénération terminée : %1/%2 images")
                                           .arg(progress->processedCount)
                                           .arg(progress->totalCount);
            SnackBar::showNotice(self, text, SnackBar::Kind::success, kNoticeDuration);
        }};
    ui::runOnAppLoop(
        context_.appLoop, this,
        [registry = context_.registry, executor = context_.mainThread, type, missingOnly,
         listener = std::move(listener)]() mutable -> boost::asio::awaitable<core::Subscription> {
            // The channel is taken before listening; a throw from either call reaches the error
            // callback below, which ends the run in the card.
            auto channel = registry->get<IRegenerationService>().regenerateAllImages(type, missingOnly);
            co_return channel->listen(std::move(listener), *executor);
        },
        [this](core::Subscription subscription) { progressSubscription_ = std::move(subscription); },
        [this](std::exception_ptr error) {
            isRegenerating_ = false;
            errorMessage_ = QString::fromStdString(core::describeError(error));
            refresh();
        });
}

void RegenerateImagesCard::_cancelRegeneration() {
    // The end of the channel (and its notice) reaches the card before cancel() completes.
    ui::runOnAppLoop(
        context_.appLoop, this,
        [registry = context_.registry]() -> boost::asio::awaitable<void> {
            co_await registry->get<IRegenerationService>().cancel();
        },
        [this] {
            // The listener is dropped only after the service has confirmed the cancel, and
            // progress_ is cleared so the next run starts empty.
            progressSubscription_.cancel();
            isRegenerating_ = false;
            progress_.reset();
            refresh();
        });
}

ui::AppDialog* RegenerateImagesCard::showRegenerationConfirmationDialog(
    QWidget* view, RegenerationType type, const RegenerationStats& stats,
    std::function<void(std::optional<RegenerationDialogResult>)> onAnswer) {
    const QString label = typeLabel(type);
    QCheckBox* missingOnly = nullptr;
    // The check box appears only when some images lack the chosen kind, e.g. 12 missing thumbnails
    // gives "Traiter uniquement les 12 images sans miniatures".
    if (stats.missingCount > 0) {
        missingOnly = new QCheckBox(
            QString("Traiter uniquement les %1 images sans %2").arg(stats.missingCount).arg(label));
        missingOnly->setObjectName("missingOnlyCheckBox");
    }
    // The check box is read when the dialog finishes, while it still stands in the dialog.
    auto onConfirmed = [missingOnly = QPointer<QCheckBox>(missingOnly),
                        onAnswer = std::move(onAnswer)](std::optional<bool> confirmed) {
        // With an empty callback the dialog's answer goes nowhere.
        if (!onAnswer) {
            return;
        }
        // A dialog closed without an answer passes nullopt on; an answer of false gives a result
        // with confirmed false.
        if (!confirmed) {
            onAnswer(std::nullopt);
            return;
        }
        // missingOnly is true only for a confirmed answer with the box present and ticked; the
        // QPointer reads as null once the box is gone.
        onAnswer(RegenerationDialogResult{*confirmed, *confirmed && missingOnly && missingOnly->isChecked()});
    };
    auto* dialog = core::CommonDialogController::makeConfirmationDialog(
        view, "Régénérer toutes les images",
        QString("Cette opération va régénérer toutes les %1 pour %2 images. Cela peut prendre du temps.")
            .arg(label)
            .arg(stats.totalImages),
        "Régénérer", std::move(onConfirmed), "Annuler");
    if (missingOnly != nullptr) {
        // Adding the box to the content layout places it under the message and reparents it into
        // the dialog.
        dialog->contentLayout()->addWidget(missingOnly);
    }
    // The caller gets the dialog back; the person's answer arrives through onConfirmed.
    dialog->open();
    return dialog;
}

} // namespace orvane::settings
