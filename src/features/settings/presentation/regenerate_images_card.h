#pragma once
// RegenerateImagesCard: remakes all thumbnails or all previews of the source folder. It counts the
// images first, asks for a confirmation (optionally only the images that lack the output), then shows
// the run's progress with a cancel button. Closing the card stops listening, not the run.
#include "core/async/broadcast.h"
#include "features/image_processing/domain/i_regeneration_service.h"
#include "features/image_processing/domain/regeneration_progress_entity.h"
#include "features/image_processing/domain/regeneration_type.h"
#include "features/settings/presentation/widgets/card_error_box.h"
#include "ui/ui_context.h"
#include "ui/widgets/card.h"

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvane::ui {
class AppDialog;
}

namespace orvane::settings {

class RegenerateImagesCard : public ui::Card {
    Q_OBJECT
public:
    struct RegenerationDialogResult {
        bool confirmed = false;
        bool missingOnly = false;
    };

    explicit RegenerateImagesCard(const ui::UiContext& context, QWidget* parent = nullptr);

    // "miniatures", "previews" or "miniatures et previews".
    static QString typeLabel(image_processing::RegenerationType type);
    // "Progression : 1/3 images (33.3%)".
    static QString progressText(const image_processing::RegenerationProgressEntity& progress);
    // The confirmation of a run, answered through `onAnswer` (nothing for a click outside it).
    static ui::AppDialog*
    showRegenerationConfirmationDialog(QWidget* view, image_processing::RegenerationType type,
                                       const image_processing::RegenerationStats& stats,
                                       std::function<void(std::optional<RegenerationDialogResult>)> onAnswer);

    bool isRegenerating() const { return isRegenerating_; }
    QPushButton* thumbnailsButton() const { return thumbnails_; }
    QPushButton* previewsButton() const { return previews_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* progressLine() const { return progressLine_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QFrame* errorBox() const { return errorBox_; }
    QLabel* errorText() const { return errorBox_->text(); }

Q_SIGNALS:
    // The card's state changed and is shown.
    void stateChanged();

private:
    void _startRegeneration(image_processing::RegenerationType type);
    void _cancelRegeneration();
    void begin(image_processing::RegenerationType type, bool missingOnly);
    void refresh();

    ui::UiContext context_;
    bool isRegenerating_ = false;
    // What the last run made: its button takes the focus back from "Annuler" when it ends.
    image_processing::RegenerationType runType_ = image_processing::RegenerationType::thumbnail;
    std::optional<image_processing::RegenerationProgressEntity> progress_;
    std::optional<QString> errorMessage_;
    core::Subscription progressSubscription_;
    QLabel* progressLine_;
    QProgressBar* progressBar_;
    CardErrorBox* errorBox_;
    QPushButton* thumbnails_;
    QPushButton* previews_;
    QPushButton* cancel_;
};

} // namespace orvane::settings
