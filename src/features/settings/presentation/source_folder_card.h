#pragma once
// SourceFolderCard: shows the source folder, lets the user choose it with the system's folder picker,
// copy its path or forget it (after a confirmation).
#include "ui/ui_context.h"
#include "ui/widgets/card.h"

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QFrame;
class QPushButton;
class QToolButton;

namespace orvane::settings {

class SourceFolderCard : public ui::Card {
    Q_OBJECT
public:
    // Opens the folder picker over `parent`; an empty text when the user cancels.
    using FolderPicker = std::function<QString(QWidget* parent)>;
    static FolderPicker systemFolderPicker();

    explicit SourceFolderCard(const ui::UiContext& context, FolderPicker picker = systemFolderPicker(),
                              QWidget* parent = nullptr);

    const std::optional<std::string>& sourceFolderPath() const { return sourceFolderPath_; }
    QFrame* pathBox() const { return pathBox_; }
    QLabel* pathText() const { return pathText_; }
    QToolButton* copyButton() const { return copyButton_; }
    QToolButton* clearButton() const { return clearButton_; }
    QPushButton* selectButton() const { return selectButton_; }

Q_SIGNALS:
    // The stored path was read, set or cleared and is shown.
    void pathChanged();

private:
    void _loadSourceFolder();
    void _selectFolder();
    void _copyPathToClipboard();
    void _clearFolder();
    void refresh();

    ui::UiContext context_;
    FolderPicker picker_;
    std::optional<std::string> sourceFolderPath_;
    QFrame* pathBox_;
    QLabel* pathText_;
    QToolButton* copyButton_;
    QToolButton* clearButton_;
    QPushButton* selectButton_;
};

} // namespace orvane::settings
