#pragma once
// Reading log files back in tests.
#include <QByteArray>
#include <QString>
#include <vector>

// The exact header bytes of every log file.
extern const QByteArray kLogHeader;

QByteArray readFileBytes(const QString &path); // "<missing>" when it cannot be read

struct LogRecord {
    QByteArray date, time, temperature;
};
// The records after the header; fails the current test on a missing header,
// a cut last line or a line that is not three TAB-separated fields.
std::vector<LogRecord> logRecordsOf(const QByteArray &content);

bool fdIsOpen(int fd);
