#pragma once
#include <QString>

// The system's error number behind a Qt serial port error text (Qt words
// strerror's texts); `fallback` when none matches.
int systemErrorNumber(const QString &errorText, int fallback);
