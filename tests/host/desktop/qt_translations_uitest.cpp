// Qt's own dialogs in French: the folder picker that the source folder card opens.
#include "host/desktop/qt_translations.h"

#include "features/settings/presentation/source_folder_card.h"
#include "ui_support/modal_dialog_probe.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvane::host {
namespace {

// The texts a person reads in the picker: its labels, its buttons, the list's column heads and the
// tool buttons' tips.
QStringList visibleTexts(QDialog& dialog) {
    // Each widget kind is walked in findChildren order, and hidden labels or labels with no text
    // are left out, so the list the test compares depends on both the order and the visibility of
    // the picker's widgets.
    QStringList texts;
    for (auto* label : dialog.findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    for (auto* button : dialog.findChildren<QPushButton*>()) {
        if (button->isVisible()) {
            // Drops the ampersand that marks a keyboard shortcut, so a button whose text is
            // &Ouvrir compares as Ouvrir.
            texts << button->text().remove('&');
        }
    }
    for (auto* header : dialog.findChildren<QHeaderView*>()) {
        // Every section of every header is read from its model, in header order, whether the
        // section is shown or not.
        for (int i = 0; i < header->count(); ++i) {
            texts << header->model()->headerData(i, header->orientation()).toString();
        }
    }
    for (auto* button : dialog.findChildren<QToolButton*>()) {
        if (button->isVisible() && !button->toolTip().isEmpty()) {
            texts << button->toolTip();
        }
    }
    return texts;
}

// Opens the same picker twice from one shown window: first before any catalogue is loaded, then
// while a QtTranslations object lives, and compares what each opening shows.
TEST(QtTranslationsTest, TheFolderPickerReadsInFrench) {
    QStringList english;
    QWidget window;
    window.resize(640, 360);
    window.show();
    auto pick = [&] {
        settings::SourceFolderCard::systemFolderPicker()(&window);
    };
    ASSERT_TRUE(test::inspectModalDialog(pick, [&](QDialog& picker) { english = visibleTexts(picker); }));
    // Without the catalogue, Qt's English.
    EXPECT_TRUE(english.contains("Look in:") && english.contains("Cancel"))
        << english.join(" | ").toStdString();

    // Made only after the English texts are taken, so the first opening shows Qt's own English; on
    // failure the message gives the folder the catalogue was sought in.
    const QtTranslations translations;
    ASSERT_TRUE(translations.loaded()) << QtTranslations::defaultFolder().toStdString();
    QStringList french;
    ASSERT_TRUE(test::inspectModalDialog(pick, [&](QDialog& picker) { french = visibleTexts(picker); }));
    // An exact list, so both the count and the order of the visible widgets must match.
    EXPECT_EQ(french,
              QStringList({"Voir dans :", "Dossier :", "Fichiers de type :", "Ouvrir", "Annuler", "Nom",
                           "Taille", "Type", "Dernière modification", "Précédent", "Suivant",
                           "Dossier parent", "Créer un nouveau dossier", "Vue en liste", "Vue détaillée"}));
}

} // namespace
} // namespace orvane::host
