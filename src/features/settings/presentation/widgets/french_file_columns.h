#pragma once
// FrenchFileColumns: the columns of Qt's own folder picker in French whatever the system's language.
// Qt's file model names a folder's type in a context its French catalogue lacks ("Folder"), and writes
// dates and sizes in the system's locale; this proxy writes them in French, the language of every
// other text of the window.
#include <QIdentityProxyModel>
#include <QLocale>

namespace orvane::settings {

class FrenchFileColumns : public QIdentityProxyModel {
    Q_OBJECT
public:
    explicit FrenchFileColumns(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QLocale french_{QLocale::French, QLocale::France};
};

} // namespace orvane::settings
