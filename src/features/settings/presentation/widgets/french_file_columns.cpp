/*
 * Rewrites the display text of three columns of a file-system model in French and passes every
 * other role, column, invalid index or non-file source model through unchanged.
 */
#include "features/settings/presentation/widgets/french_file_columns.h"

#include <QFileSystemModel>

namespace orvane::settings {

namespace {
// The columns of QFileSystemModel.
enum Column { name = 0, size = 1, type = 2, modified = 3 };
} // namespace

FrenchFileColumns::FrenchFileColumns(QObject* parent) : QIdentityProxyModel(parent) {}

QVariant FrenchFileColumns::data(const QModelIndex& index, int role) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files == nullptr || role != Qt::DisplayRole || !index.isValid()) {
        return QIdentityProxyModel::data(index, role);
    }
    const QModelIndex source = mapToSource(index);
    switch (index.column()) {
    case Column::type:
        if (files->isDir(source)) {
            return QStringLiteral("Dossier");
        }
        // A file's type keeps the source model's own text; only folders get "Dossier".
        break;
    case Column::modified:
        return french_.toString(files->lastModified(source), QLocale::ShortFormat);
    case Column::size:
        // Folders keep the source's text in the size column; only files get a size formatted in
        // French.
        if (!files->isDir(source)) {
            return french_.formattedDataSize(files->size(source));
        }
        break;
    default:
        break;
    }
    return QIdentityProxyModel::data(index, role);
}

} // namespace orvane::settings
