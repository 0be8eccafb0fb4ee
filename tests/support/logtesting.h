#pragma once
// Reading log files back in tests, and what the file system shows of a log:
// its folder's entries, its lock, the descriptors open on it.
#include <QByteArray>
#include <QString>
#include <map>
#include <vector>

// The exact header bytes of every log file.
extern const QByteArray kLogHeader;

QByteArray readFileBytes(const QString &path); // "<missing>" when it cannot be read
// Writes `bytes` as the whole file; fails the current test (ASSERT) otherwise.
void writeFile(const QString &path, const QByteArray &bytes);

struct LogRecord {
    QByteArray date, time, temperature;
};
// The records after the header; fails the current test on a missing header,
// a cut last line or a line that is not three TAB-separated fields.
std::vector<LogRecord> logRecordsOf(const QByteArray &content);

// Every entry under dir: relative path -> content, "<dir>" for folders,
// "<special>" for pipes, devices and sockets.
std::map<QString, QByteArray> tree(const QString &dir);

// True when another process can take the file's exclusive lock right now.
bool lockFreeFromOutside(const QString &path);
// True while a descriptor of this process is open on the file at `path`.
bool openInThisProcess(const QString &path);
