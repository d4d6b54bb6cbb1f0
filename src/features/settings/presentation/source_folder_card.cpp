/*
 * Shows the stored source folder and lets the user choose, copy or clear it. Every read and write
 * of the path goes through ISourceFolderRepository, as a coroutine on the app loop.
 * sourceFolderPath_ is the card's only state. It changes only in the completion callbacks, once
 * the repository call has returned. refresh then derives the path box, its text and the select
 * button's label from it, and pathChanged follows. The picker is injected, so another dialog can
 * replace the system one; an empty answer means no choice. Clearing waits for a confirmation,
 * while choosing and copying do not.
 */
#include "features/settings/presentation/source_folder_card.h"

#include "core/di/service_registry.h"
#include "features/settings/domain/repositories/i_source_folder_repository.h"
#include "features/settings/presentation/widgets/card_button.h"
#include "features/settings/presentation/widgets/french_file_columns.h"
#include "features/settings/presentation/widgets/settings_card_head.h"
#include "ui/app_theme_data.h"
#include "ui/async/app_loop_task.h"
#include "ui/controllers/common_dialog_controller.h"
#include "ui/focus/focus_handover.h"
#include "ui/widgets/snack_bar.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace orvane::settings {

using ui::AppIcons;
using ui::AppThemeData;
using ui::SnackBar;

namespace {
// How long each of the card's notices stays on screen.
constexpr std::chrono::seconds kNoticeDuration(4);

// An icon-only tool button: a 20-pixel icon in the onSurfaceVariant colour, with the tooltip as
// its only label, styled through the "iconButton" role.
QToolButton* makeIconButton(AppIcons::Kind icon, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setProperty("role", "iconButton");
    button->setIcon(AppIcons::icon(icon, AppThemeData::onSurfaceVariant()));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
} // namespace

// Each call of the returned function runs a modal picker and returns the first selected path, or
// an empty text.
SourceFolderCard::FolderPicker SourceFolderCard::systemFolderPicker() {
    return [](QWidget* parent) {
        // No title of its own: the picker keeps the system's (Qt's own picker, "Find Directory" in
        // its catalogue). Qt's own picker, where the platform has none, is told to speak French; a
        // platform's picker follows the platform.
        QFileDialog picker(parent);
        picker.setFileMode(QFileDialog::Directory);
        picker.setOption(QFileDialog::ShowDirsOnly);
        picker.setLocale(QLocale(QLocale::French, QLocale::France));
        // The proxy model is given the picker as its argument and is made anew for each picker.
        picker.setProxyModel(new FrenchFileColumns(&picker));
        // An accepted dialog with no selection returns the same empty text as a cancel, so callers
        // see a single "no choice" value.
        if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) {
            return QString();
        }
        return picker.selectedFiles().constFirst();
    };
}

SourceFolderCard::SourceFolderCard(const ui::UiContext& context, FolderPicker picker, QWidget* parent)
    : ui::Card(parent), context_(context), picker_(std::move(picker)), pathBox_(new QFrame(this)),
      pathText_(new QLabel(pathBox_)),
      copyButton_(makeIconButton(AppIcons::Kind::contentCopy, "Copier le chemin", this)),
      clearButton_(makeIconButton(AppIcons::Kind::close, "Supprimer", this)),
      selectButton_(CardButton::make(AppIcons::Kind::folderOpen, "Sélectionner un dossier", "raised",
                                     AppThemeData::primary(), this)) {
    setObjectName("sourceFolderCard");
    copyButton_->setObjectName("copyPathButton");
    clearButton_->setObjectName("clearFolderButton");
    selectButton_->setObjectName("selectFolderButton");
    pathBox_->setObjectName("pathBox");
    pathBox_->setProperty("role", "valueBox");
    pathText_->setObjectName("pathText");
    pathText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pathText_->setWordWrap(true);

    auto* boxLayout = new QHBoxLayout(pathBox_);
    boxLayout->setContentsMargins(12, 4, 4, 4);
    boxLayout->setSpacing(0);
    boxLayout->addWidget(pathText_, 1);
    boxLayout->addWidget(copyButton_);
    boxLayout->addWidget(clearButton_);

    auto* column = SettingsCardHead::layOut(this, AppIcons::Kind::folder, "Dossier source",
                                            "Définissez le dossier où seront stockées les photos");
    column->addWidget(pathBox_);
    column->addWidget(selectButton_, 0, Qt::AlignLeft);

    connect(selectButton_, &QPushButton::clicked, this, [this] { _selectFolder(); });
    connect(copyButton_, &QToolButton::clicked, this, [this] { _copyPathToClipboard(); });
    connect(clearButton_, &QToolButton::clicked, this, [this] { _clearFolder(); });
    // refresh first hides the path box and labels the button "Sélectionner un dossier" until the
    // stored path arrives.
    refresh();
    _loadSourceFolder();
}

void SourceFolderCard::refresh() {
    if (!sourceFolderPath_) {
        // The copy and clear buttons go with the path: the focus stays in the card.
        core::handFocus(pathBox_, selectButton_);
    }
    // The box is hidden only after the focus hand-over above. Its visibility follows the optional,
    // not the text: a stored empty string would still show the box.
    pathBox_->setVisible(sourceFolderPath_.has_value());
    pathText_->setText(sourceFolderPath_ ? QString::fromStdString(*sourceFolderPath_) : QString());
    selectButton_->setText(sourceFolderPath_ ? "Changer de dossier" : "Sélectionner un dossier");
}

void SourceFolderCard::_loadSourceFolder() {
    // A failed read reaches the app loop's error handler; the card shows no path.
    ui::runOnAppLoop(
        context_.appLoop, this,
        [registry = context_.registry]() -> boost::asio::awaitable<std::optional<std::string>> {
            // A nullopt here means no folder is stored, and the card then shows no path box.
            co_return co_await registry->get<ISourceFolderRepository>().getSourceFolderPath();
        },
        [this](std::optional<std::string> path) {
            sourceFolderPath_ = std::move(path);
            refresh();
            Q_EMIT pathChanged();
        });
}

void SourceFolderCard::_selectFolder() {
    // A card without a picker behaves as if the user had cancelled.
    const QString chosen = picker_ ? picker_(this) : QString();
    if (chosen.isEmpty()) {
        return;
    }
    // The path is converted once, before the async call. It is captured by value both by the
    // coroutine and by the callback that runs after the card's handler is left.
    const std::string path = chosen.toStdString();
    // A refused folder reaches the app loop's error handler: the card keeps its path, no notice.
    ui::runOnAppLoop(
        context_.appLoop, this,
        [registry = context_.registry, path]() -> boost::asio::awaitable<void> {
            co_await registry->get<ISourceFolderRepository>().setSourceFolderPath(path);
        },
        [this, chosen, path] {
            // Reached only when setSourceFolderPath returned; the card never shows a path the
            // repository did not accept.
            sourceFolderPath_ = path;
            refresh();
            Q_EMIT pathChanged();
            // cleanPath drops a trailing separator before taking the name. For example
            // "/home/u/Photos/" becomes "/home/u/Photos", giving "Photos"; without it, QFileInfo
            // would give an empty name.
            const QString name = QFileInfo(QDir::cleanPath(chosen)).fileName();
            SnackBar::showNotice(this, "Dossier source défini : " + name, SnackBar::Kind::success,
                                 kNoticeDuration);
        });
}

void SourceFolderCard::_copyPathToClipboard() {
    // With no stored path there is nothing to copy and no notice appears; the copy button is
    // hidden in that state.
    if (!sourceFolderPath_) {
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromStdString(*sourceFolderPath_));
    SnackBar::showNotice(this, "Chemin copié dans le presse-papier", SnackBar::Kind::success,
                         kNoticeDuration);
}

void SourceFolderCard::_clearFolder() {
    core::CommonDialogController::showConfirmationDialog(
        this, "Supprimer le dossier source",
        "Êtes-vous sûr de vouloir supprimer le dossier source sélectionné ?", "Supprimer",
        [this](std::optional<bool> answer) {
            // A refusal or a dismissal keeps the stored path.
            if (answer != true) {
                return;
            }
            ui::runOnAppLoop(
                context_.appLoop, this,
                [registry = context_.registry]() -> boost::asio::awaitable<void> {
                    co_await registry->get<ISourceFolderRepository>().clearSourceFolderPath();
                },
                [this] {
                    // The path is dropped only after the repository cleared it. The notice uses
                    // the normal kind, not success.
                    sourceFolderPath_.reset();
                    refresh();
                    Q_EMIT pathChanged();
                    SnackBar::showNotice(this, "Dossier source supprimé", SnackBar::Kind::normal,
                                         kNoticeDuration);
                });
        });
}

} // namespace orvane::settings
