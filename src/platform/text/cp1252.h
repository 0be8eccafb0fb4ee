#pragma once
// Windows-1252: every text that reaches a file or the instrument is
// single-byte Windows-1252; the user interface works in Unicode.
#include <QByteArray>
#include <QString>

// Characters with no Windows-1252 byte become '?'.
QByteArray toCp1252(const QString &text);
QString fromCp1252(const QByteArray &bytes);
