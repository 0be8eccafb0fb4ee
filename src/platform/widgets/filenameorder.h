#pragma once
// The order in which the save dialog lists file names, as a French reader
// expects it, without a collator: case does not count, an accented letter
// sorts with its letter (é with e, Œ as OE), numbers in names go by their
// value ("essai 2" before "essai 10"), and punctuation and spaces come before
// digits and digits before letters. Qt's file model would ask the region's
// collator for that (for a French region ICU's, 1.8 MB of code and tables
// once opened); this order costs nothing to open.
#include <QSortFilterProxyModel>
#include <QStringView>

// Negative, zero or positive as a sorts before, with or after b. Names that
// differ only by accents come unaccented first, then by case lower case
// first; zero only for the same text.
int compareFileNames(QStringView a, QStringView b);

// Orders a QFileSystemModel's rows as the model itself does (folders first,
// then by the sorted column, ties by name) with compareFileNames for names
// and types.
class FileListOrder : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};
