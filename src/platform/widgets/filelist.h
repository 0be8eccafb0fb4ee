#pragma once
// The list of files in Qt's own file dialog, as every file dialog of the
// program shows it: names in a French reader's order (filenameorder.h), the
// sizes' units and the types in French whatever the region (the numbers and
// the dates stay the region's), and the columns of the detailed view as wide
// as what they show, at any screen scale.
//
// Qt's French catalogue leaves three things in English outside a French
// region: the type of a folder ("Folder" is asked of a translation context
// the catalogue does not hold), the type of a file (the shared MIME
// database's comment, in the default locale's language) and the size's unit
// (QLocale::formattedDataSize of the region: "bytes", "KiB").
#include <QString>
#include <QtGlobal>

class QFileDialog;
class QFileInfo;
class QLocale;

// For a dialog that is Qt's own (DontUseNativeDialog set); it sets the
// dialog's proxy model and icon provider.
void showFileListInFrench(QFileDialog &dialog);

// A file's size as the list shows it: "1 octet", "120 octets", "12,06 Kio"
// under a French region, "12.06 Kio" under C; units of 1024 bytes, at most
// two decimals, the number written as the region writes it.
QString fileSizeText(qint64 bytes, const QLocale &region);

// A file's type as the list shows it: "Dossier", the French name of a file's
// MIME type ("document texte brut"), "Fichier txt" where the system has no
// French name for it, "Raccourci" for a link to nothing, "Disque" for the
// root. Safe to call from any thread (the file model asks from its own).
QString fileTypeText(const QFileInfo &info);
