// The file layer under the log: backup names, existence, creation under a
// lock, and a failed write leaving nothing half-written.
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// Each row is a path, the name expected for its backup and the full path. The text after the last
// dot of the file name gives way to BAK: "a.b.txt" becomes "a.b.BAK", a trailing dot counts as an
// empty extension, and a name without a dot just gains ".BAK". Dots in folder names do not count,
// as "/d.x/y.z/mesures" shows.
TEST(BackupName, FollowsTheNameRules)
{
    struct Case {
        QString path, name, full;
    };
    const QString n300(300, QLatin1Char('n'));
    // The limit of 255 applies to the stem alone, so the longest expected name has 255 + 4 = 259
    // units.
    const QString n255(255, QLatin1Char('n'));
    const Case cases[] = {
        {"/d/mesures.txt", "mesures.BAK", "/d/mesures.BAK"},
        {"/d/mesures", "mesures.BAK", "/d/mesures.BAK"},
        {"/d/a.b.txt", "a.b.BAK", "/d/a.b.BAK"},
        {"/d/mesures.Txt", "mesures.BAK", "/d/mesures.BAK"},
        {"/d/.txt", ".BAK", "/d/.BAK"},
        {"/d/mesures.", "mesures.BAK", "/d/mesures.BAK"},
        {"/d/mesures.BAK", "mesures.BAK", "/d/mesures.BAK"},
        {"/d.x/y.z/mesures", "mesures.BAK", "/d.x/y.z/mesures.BAK"},
        {"mesures.txt", "mesures.BAK", "mesures.BAK"},
        {"/d/" + n300 + ".txt", n255 + ".BAK", "/d/" + n255 + ".BAK"},
        {"/d/" + n300, n255 + ".BAK", "/d/" + n255 + ".BAK"},
        {"/d/Température.txt", "Température.BAK", "/d/Température.BAK"},
    };
    for (const Case &c : cases) {
        // Names the failing row; the cut at 60 keeps the rows of over 300 characters readable.
        SCOPED_TRACE(c.path.left(60).toStdString());
        EXPECT_EQ(backupFileName(c.path), c.name);
        EXPECT_EQ(backupPathFor(c.path), c.full);
    }
}

TEST(BackupName, CutNeverSplitsACharacter)
{
    // 254 units, then a character of two units across the 255 limit.
    const QString name = QString(254, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F321") + "b";
    // The stem has 254 + 2 + 1 = 257 units. A plain cut at 255 would keep half of the surrogate
    // pair, so the cut must fall back to 254.
    const QString b = backupFileName("/d/" + name);
    EXPECT_EQ(b, QString(254, QLatin1Char('a')) + ".BAK");
}

// googletest builds a new fixture for each test, so each one starts in its own empty folder, which
// QTemporaryDir removes afterwards.
class FilesTest : public ::testing::Test {
protected:
    QString at(const char *name) const { return dir.path() + "/" + name; }
    void make(const char *name, const QByteArray &bytes)
    {
        QFile f(at(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const char *name) const
    {
        QFile f(at(name));
        // The marker keeps a file that cannot be opened distinct from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QTemporaryDir dir;
};

TEST_F(FilesTest, ExistenceIsTrueOnlyForNonDirectories)
{
    make("file", "x");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_TRUE(QFile::link(at("file"), at("link")));
    ASSERT_TRUE(QFile::link(at("gone"), at("dangling")));
    EXPECT_TRUE(fileExists(at("file")));
    EXPECT_TRUE(fileExists(at("link")));
    EXPECT_FALSE(fileExists(at("folder")));
    EXPECT_FALSE(fileExists(at("dangling")));
    EXPECT_FALSE(fileExists(at("missing")));
    EXPECT_FALSE(fileExists(QString()));
    EXPECT_TRUE(fileExists("/dev/null"));
    // A device exists and is no directory, yet is not a regular file: the two checks must differ
    // here.
    EXPECT_FALSE(isRegularFile("/dev/null"));
}

TEST_F(FilesTest, CreateNeverEmptiesAnExistingFileOrFolder)
{
    make("file", "keep");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    const OpenResult onFile = createLocked(at("file"));
    EXPECT_EQ(onFile.fd, -1);
    EXPECT_EQ(onFile.error, EEXIST);
    EXPECT_EQ(read("file"), QByteArray("keep"));
    const OpenResult onFolder = createLocked(at("folder"));
    EXPECT_EQ(onFolder.fd, -1);
    // Through a dangling link neither: the link's target is not created.
    ASSERT_TRUE(QFile::link(at("target"), at("dangling")));
    EXPECT_EQ(createLocked(at("dangling")).fd, -1);
    EXPECT_FALSE(QFile::exists(at("target")));
}

TEST_F(FilesTest, LockIsExclusiveAcrossOpensAndCloseOnExec)
{
    const OpenResult a = createLocked(at("log"));
    ASSERT_GE(a.fd, 0);
    // Without this flag a program started meanwhile would inherit the descriptor and could keep
    // the lock held after our close.
    EXPECT_TRUE(::fcntl(a.fd, F_GETFD) & FD_CLOEXEC);
    // Both opens are in one process, so the lock must belong to the open file, as with flock;
    // fcntl record locks belong to the process and would not conflict.
    const OpenResult b = lockExisting(at("log"));
    EXPECT_EQ(b.fd, -1);
    EXPECT_TRUE(b.locked);
    closeFile(a.fd);
    const OpenResult c = lockExisting(at("log"));
    EXPECT_GE(c.fd, 0);
    closeFile(c.fd);
}

TEST_F(FilesTest, RenameReplacesAnOlderBackupButNotAFolder)
{
    make("a.txt", "new");
    make("a.BAK", "old");
    EXPECT_EQ(renameFile(at("a.txt"), at("a.BAK")), 0);
    EXPECT_EQ(read("a.BAK"), QByteArray("new"));
    make("b.txt", "b");
    ASSERT_TRUE(QDir(dir.path()).mkdir("b.BAK"));
    // The refused rename must also leave the source in place under its old name.
    EXPECT_NE(renameFile(at("b.txt"), at("b.BAK")), 0);
    EXPECT_EQ(read("b.txt"), QByteArray("b"));
}

TEST_F(FilesTest, FailedWriteReportsItsError)
{
    // Every write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const WriteResult w = writePiece(fd, "line\r\n");
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.error, ENOSPC);
    EXPECT_EQ(frenchSystemError(w.error), QStringLiteral("disque plein"));
    ::close(fd);
    const OpenResult f = createLocked(at("log"));
    ASSERT_GE(f.fd, 0);
    EXPECT_TRUE(writePiece(f.fd, "abc\r\n").ok);
    // An empty piece counts as success and adds no bytes.
    EXPECT_TRUE(writePiece(f.fd, QByteArray()).ok);
    closeFile(f.fd);
    EXPECT_EQ(read("log"), QByteArray("abc\r\n"));
}
} // namespace
