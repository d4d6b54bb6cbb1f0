#pragma once
// QtTranslations: gives the dialogs that Qt itself draws (the folder picker: "Voir dans",
// "Annuler", "Nom", "Taille") their French texts, from the catalogue that Qt ships ("qtbase_fr.qm"; on
// Debian in qt6-translations-l10n). The program's own texts are written in French already, and so
// the catalogue is French whatever the system's language. Installed for the life of the object.
#include <QString>
#include <QTranslator>

namespace orvane::host {

class QtTranslations {
public:
    // Qt's translations folder (QLibraryInfo::TranslationsPath).
    static QString defaultFolder();

    // Once the application object exists.
    explicit QtTranslations(const QString& folder = defaultFolder());
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // False when the catalogue is missing: Qt's dialogs then keep their English texts.
    bool loaded() const { return loaded_; }

private:
    QTranslator translator_;
    bool loaded_ = false;
};

} // namespace orvane::host
