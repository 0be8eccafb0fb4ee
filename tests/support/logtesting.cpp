#include "logtesting.h"

#include <QFile>
#include <QList>
#include <fcntl.h>
#include <gtest/gtest.h>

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

std::vector<LogRecord> logRecordsOf(const QByteArray &content)
{
    std::vector<LogRecord> out;
    EXPECT_TRUE(content.startsWith(kLogHeader)) << content.toStdString();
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
        rest = rest.mid(end + 2);
    }
    return out;
}

bool fdIsOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }
