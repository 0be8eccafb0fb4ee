/*
 * Reads a log back as raw bytes, records or a folder snapshot, and asks the system which files are
 * locked or open. kLogHeader is the shared reference: logRecordsOf() demands it at the start of
 * the content and splits only what follows. Read errors come back as marker text instead of
 * stopping the test.
 */
#include "logtesting.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QProcess>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

// Latin-1 bytes with CRLF line ends. The literal is cut after \xB0 because the C would otherwise
// be read as another hex digit of the escape.
const QByteArray kLogHeader = QByteArray("Orvalle\r\n"
                                         "Enregistrement de temp\xE9rature, Orvalle 1.2\r\n"
                                         "\r\n"
                                         "Date       \tHeure      \tTemp\xE9rature (\xB0"
                                         "C)\r\n"
                                         "\r\n");

QByteArray readFileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
}

std::vector<LogRecord> logRecordsOf(const QByteArray &content)
{
    std::vector<LogRecord> out;
    EXPECT_TRUE(content.startsWith(kLogHeader)) << content.toStdString();
    // ASSERT needs a void function, so the failure noted above gets its own return.
    if (!content.startsWith(kLogHeader))
        return out;
    QByteArray rest = content.mid(kLogHeader.size());
    EXPECT_TRUE(rest.isEmpty() || rest.endsWith("\r\n")) << "last line cut: " << rest.toStdString();
    while (!rest.isEmpty()) {
        const int end = rest.indexOf("\r\n");
        if (end < 0)
            break;
        const QList<QByteArray> fields = rest.left(end).split('\t');
        EXPECT_EQ(fields.size(), 3) << rest.left(end).toStdString();
        if (fields.size() == 3)
            out.push_back({fields[0], fields[1], fields[2]});
        // Steps over the line and its two-byte end: for "a\tb\tc\r\n" end is 5, and mid(7) leaves
        // nothing, which ends the loop.
        rest = rest.mid(end + 2);
    }
    return out;
}

std::map<QString, QByteArray> tree(const QString &dir)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QString rel = QDir(dir).relativeFilePath(p);
        // Never opened unless a plain file: opening a pipe would wait for a writer.
        struct stat st;
        // lstat() does not follow links, so a symbolic link is listed as "<special>" and its
        // target is not read.
        if (::lstat(QFile::encodeName(p).constData(), &st) != 0)
            out[rel] = "<gone>";
        else if (S_ISDIR(st.st_mode))
            out[rel] = "<dir>";
        else if (S_ISREG(st.st_mode))
            out[rel] = readFileBytes(p);
        else
            out[rel] = "<special>";
    }
    return out;
}

bool lockFreeFromOutside(const QString &path)
{
    QProcess p;
    // flock runs `true` only once it holds the lock, and -n makes it give up at once instead of
    // waiting.
    p.start(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-x"), path, QStringLiteral("true")});
    p.waitForFinished(10000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool openInThisProcess(const QString &path)
{
    struct stat file;
    if (::stat(QFile::encodeName(path).constData(), &file) != 0) {
        ADD_FAILURE() << "no file at " << path.toStdString();
        return false;
    }
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds) {
        ADD_FAILURE() << "cannot list /proc/self/fd";
        return false;
    }
    bool open = false;
    while (const dirent *e = ::readdir(fds)) {
        struct stat st;
        const QByteArray link = QByteArray("/proc/self/fd/") + e->d_name;
        // Device and inode identify the file, so a descriptor opened under another name counts,
        // and one on a file since replaced at `path` does not.
        if (e->d_name[0] != '.' && ::stat(link.constData(), &st) == 0 && st.st_dev == file.st_dev
            && st.st_ino == file.st_ino)
            open = true;
    }
    ::closedir(fds);
    return open;
}
