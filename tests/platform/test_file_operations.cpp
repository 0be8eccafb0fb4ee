// The file layer under the log: backup names, existence, creation under a
// lock, starting a log as one transaction, a failed write leaving nothing
// half-written, telling whether an open log is still where it was made, and
// handing a flush to the system.
#include "core/logstart.h"
#include "platform/system/backgroundsync.h"
#include "platform/system/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <functional>
#include <map>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// Each path goes through both functions: backupFileName must give the bare name, backupPathFor the
// same name in the path's own folder. Only the last extension is dropped, so "a.b.txt" gives
// "a.b.BAK", and a dot in a folder's name does not count. "mesures.BAK" comes out unchanged, the
// case startLog has to refuse.
TEST(BackupName, FollowsTheNameRules)
{
    struct Case {
        QString path, name, full;
    };
    // The limit of 255 applies to the part before ".BAK", not to the whole name: 300 letters
    // become 255 plus the 4 of the extension, 259 in all.
    const QString n300(300, QLatin1Char('n'));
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
        SCOPED_TRACE(c.path.left(60).toStdString());
        EXPECT_EQ(backupFileName(c.path), c.name);
        EXPECT_EQ(backupPathFor(c.path), c.full);
    }
}

TEST(BackupName, CutNeverSplitsACharacter)
{
    // 254 units, then a character of two units across the 255 limit.
    const QString name = QString(254, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F321") + "b";
    // The name has 254 + 2 + 1 = 257 UTF-16 units. A plain cut at 255 would keep the first half of
    // the surrogate pair, which is not valid text, so the whole character goes and 254 units
    // remain.
    const QString b = backupFileName("/d/" + name);
    EXPECT_EQ(b, QString(254, QLatin1Char('a')) + ".BAK");
}

// The number goes just before the final ".BAK", whatever dots come earlier in the path. The next
// number is one more than the highest found in the folder, or 1 when no name there has the exact
// form.
TEST(BackupName, OlderBackupsTakeTheNextNumber)
{
    EXPECT_EQ(numberedBackupPath("/d/essai.BAK", 1), QStringLiteral("/d/essai.1.BAK"));
    EXPECT_EQ(numberedBackupPath("/d.x/a.b.BAK", 12), QStringLiteral("/d.x/a.b.12.BAK"));
    EXPECT_EQ(numberedBackupPath(".BAK", 3), QStringLiteral(".3.BAK"));
    struct Case {
        const char *name;
        std::vector<const char *> files, folders;
        // 64 bits are needed: the last case goes from 999999999999 to 1000000000000, far past what
        // an int holds.
        qint64 next;
    };
    const Case cases[] = {
        {"none yet", {"essai.txt", "essai.BAK"}, {}, 1},
        {"after the highest", {"essai.1.BAK", "essai.2.BAK"}, {}, 3},
        // Numbers keep the order the backups were made in: a gap is not reused.
        {"a gap left by a deleted backup", {"essai.2.BAK"}, {}, 3},
        {"a folder takes its number", {"essai.1.BAK"}, {"essai.2.BAK"}, 3},
        {"other names do not count",
         {"essai.01.BAK", "essai.x.BAK", "essai.3.bak", "essai.1.2.BAK", "autre.7.BAK", "essai..BAK", "xessai.5.BAK",
          "essai.4.BAK.txt"},
         {},
         1},
        {"large numbers", {"essai.999999999999.BAK"}, {}, 1000000000000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since names left by the previous one would change the
        // highest number.
        QTemporaryDir dir;
        // The files stay empty: the number is worked out from the names alone.
        for (const char *f : c.files) {
            QFile file(dir.path() + "/" + f);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        for (const char *f : c.folders)
            ASSERT_TRUE(QDir(dir.path()).mkdir(f));
        // The path passed in need not exist: the first case alone creates "essai.BAK", and the
        // others still get their number from its numbered neighbours.
        EXPECT_EQ(nextBackupNumber(dir.path() + "/essai.BAK"), c.next);
    }
}

// googletest builds a new fixture for each test, so each one starts with an empty folder of its
// own, deleted with its content when the fixture is destroyed.
class FilesTest : public ::testing::Test {
protected:
    QString at(const char *name) const { return dir.path() + "/" + name; }
    // Opening with WriteOnly empties a file already there. A failed ASSERT leaves only this
    // helper: the test that called it is marked as failed but runs on.
    void make(const char *name, const QByteArray &bytes)
    {
        QFile f(at(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The marker tells a file that cannot be opened from an empty one, which a bare QByteArray
    // would not.
    QByteArray read(const char *name) const
    {
        QFile f(at(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QTemporaryDir dir;
};

// Links are followed: one to a file counts as existing, one whose target is gone does not. A
// device such as /dev/null exists without being a regular file, so the two functions are not
// interchangeable.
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
    // fileExists gives false for a dangling link, yet creation is refused there. A name reported
    // as not existing can therefore still fail to be created, and callers have to check the
    // result.
    EXPECT_EQ(createLocked(at("dangling")).fd, -1);
    EXPECT_FALSE(QFile::exists(at("target")));
}

// Both opens happen in this one process, so the lock must belong to the open file and not to the
// process: a lock held per process would let the second open through.
TEST_F(FilesTest, LockIsExclusiveAcrossOpensAndCloseOnExec)
{
    const OpenResult a = createLocked(at("log"));
    ASSERT_GE(a.fd, 0);
    // Without this flag a program started while the log is open would inherit the descriptor and
    // could keep the lock after closeFile.
    EXPECT_TRUE(::fcntl(a.fd, F_GETFD) & FD_CLOEXEC);
    const OpenResult b = lockExisting(at("log"));
    EXPECT_EQ(b.fd, -1);
    // `locked` tells a file held by another open from one that could not be opened for some other
    // reason.
    EXPECT_TRUE(b.locked);
    closeFile(a.fd);
    const OpenResult c = lockExisting(at("log"));
    EXPECT_GE(c.fd, 0);
    closeFile(c.fd);
}

// Every entry under dir: name -> content, or "<dir>" for folders.
std::map<QString, QByteArray> entries(const QString &dir)
{
    std::map<QString, QByteArray> out;
    // Hidden and System bring in dot files and dangling links, so a stray leftover of any kind
    // makes the comparison with the expected map fail. Subfolders are listed but not entered.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString p = it.next();
        QFile f(p);
        out[QFileInfo(p).fileName()] =
            QFileInfo(p).isDir() ? QByteArray("<dir>") : (f.open(QIODevice::ReadOnly) ? f.readAll() : "<unreadable>");
    }
    return out;
}

// Sets or clears the immutable attribute: even root can neither rename nor
// remove such a file. False where the file system has no such attribute.
bool setImmutable(const QString &path, bool on)
{
    // O_NONBLOCK keeps the open from waiting, as it would on a named pipe with no writer. Reading
    // access is enough for both ioctl calls.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The set call replaces all the flags at once, so the current ones are read first and only the
    // immutable bit is changed.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        // The kernel also refuses this to a process without the needed privilege, so the function
        // returns false for an ordinary user too.
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

TEST_F(FilesTest, StartingALogMovesEarlierFilesAsideOrChangesNothing)
{
    const QByteArray H = "header\r\n";
    const QByteArray D = "<dir>";
    // A name holds at most 255 bytes: 250 + 4 = 254 for n250.BAK, 250 + 6 = 256 for n250.1.BAK.
    const QString n250(250, QLatin1Char('n')); // n250.BAK fits in a name, n250.1.BAK does not
    struct Case {
        const char *name;
        QString chosen;
        std::map<QString, QByteArray> before, after;
        // The step tells where the start stopped, and `error` holds the errno of the call that
        // failed there. It is 0 for OwnBackupName, which is a refusal and not a failed call.
        LogStartStep step;
        int error;
        QString backup, olderBackup; // names in the folder, as the outcome gives them
    };
    // With r2 in essai.txt and r1 in essai.BAK, r1 moves to essai.1.BAK first, then r2 to
    // essai.BAK, and last the new log is created. In the other order, renaming essai.txt would
    // overwrite r1. In the cases that do not reach Started, `after` equals `before`.
    const std::vector<Case> cases = {
        {"new name", "essai.txt", {}, {{"essai.txt", H}}, LogStartStep::Started, 0, "", ""},
        {"existing file",
         "essai.txt",
         {{"essai.txt", "r1"}},
         {{"essai.txt", H}, {"essai.BAK", "r1"}},
         LogStartStep::Started,
         0,
         "essai.BAK",
         ""},
        {"older backup kept under a number",
         "essai.txt",
         {{"essai.txt", "r2"}, {"essai.BAK", "r1"}},
         {{"essai.txt", H}, {"essai.BAK", "r2"}, {"essai.1.BAK", "r1"}},
         LogStartStep::Started,
         0,
         "essai.BAK",
         "essai.1.BAK"},
        {"numbers continue after the highest",
         "essai.txt",
         {{"essai.txt", "r4"}, {"essai.BAK", "r3"}, {"essai.1.BAK", "r1"}, {"essai.2.BAK", "r2"}},
         {{"essai.txt", H}, {"essai.BAK", "r4"}, {"essai.1.BAK", "r1"}, {"essai.2.BAK", "r2"}, {"essai.3.BAK", "r3"}},
         LogStartStep::Started,
         0,
         "essai.BAK",
         "essai.3.BAK"},
        {"a folder under a number is not free",
         "essai.txt",
         {{"essai.txt", "r2"}, {"essai.BAK", "r1"}, {"essai.1.BAK", D}},
         {{"essai.txt", H}, {"essai.BAK", "r2"}, {"essai.1.BAK", D}, {"essai.2.BAK", "r1"}},
         LogStartStep::Started,
         0,
         "essai.BAK",
         "essai.2.BAK"},
        {"a folder under the backup name",
         "essai.txt",
         {{"essai.txt", "r1"}, {"essai.BAK", D}},
         {{"essai.txt", "r1"}, {"essai.BAK", D}},
         LogStartStep::Backup,
         EISDIR,
         "essai.BAK",
         ""},
        {"older backup's numbered name too long",
         n250 + ".txt",
         {{n250 + ".txt", "r2"}, {n250 + ".BAK", "r1"}},
         {{n250 + ".txt", "r2"}, {n250 + ".BAK", "r1"}},
         LogStartStep::OlderBackupAside,
         ENAMETOOLONG,
         n250 + ".BAK",
         n250 + ".1.BAK"},
        {"chosen file is its own backup name",
         "essai.BAK",
         {{"essai.BAK", "r1"}},
         {{"essai.BAK", "r1"}},
         LogStartStep::OwnBackupName,
         0,
         "",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        for (const auto &[name, content] : c.before) {
            if (content == D) {
                ASSERT_TRUE(QDir(root.path()).mkdir(name));
                continue;
            }
            QFile f(root.path() + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const LogStart r = startLog(root.path() + "/" + c.chosen, H);
        EXPECT_EQ(r.step, c.step);
        EXPECT_EQ(r.error, c.error);
        // The empty name needs its own branch: joined to the folder it would give "root/" instead
        // of the empty path expected.
        EXPECT_EQ(r.backup, c.backup.isEmpty() ? QString() : root.path() + "/" + c.backup);
        EXPECT_EQ(r.olderBackup, c.olderBackup.isEmpty() ? QString() : root.path() + "/" + c.olderBackup);
        // These two stay empty in the failing cases as well: no file was left under a name other
        // than the one it had.
        EXPECT_TRUE(r.fileLeftAt.isEmpty());
        EXPECT_TRUE(r.olderLeftAt.isEmpty());
        // The folder is read while the log is still open, so the header must already be in the
        // file at this point, not only after closeFile.
        EXPECT_EQ(entries(root.path()), c.after);
        if (c.step == LogStartStep::Started) {
            EXPECT_GE(r.fd, 0);
            // The new log is locked against a second recording.
            EXPECT_TRUE(lockExisting(root.path() + "/" + c.chosen).locked);
        } else {
            EXPECT_EQ(r.fd, -1);
        }
        closeFile(r.fd);
    }
}

TEST_F(FilesTest, AFileThatCannotMoveLeavesEveryFileAsItWas)
{
    // Root renames through any permission bits, but not an immutable file.
    make("essai.txt", "r2");
    make("essai.BAK", "r1");
    if (!setImmutable(at("essai.BAK"), true))
        GTEST_SKIP() << "this file system has no immutable attribute";
    const LogStart older = startLog(at("essai.txt"), "header\r\n");
    // The attribute is cleared right after the call, before any check: a file still immutable
    // could not be deleted with the temporary folder.
    setImmutable(at("essai.BAK"), false);
    EXPECT_EQ(older.step, LogStartStep::OlderBackupAside);
    EXPECT_EQ(older.error, EPERM);
    EXPECT_EQ(entries(dir.path()), (std::map<QString, QByteArray>{{"essai.txt", "r2"}, {"essai.BAK", "r1"}}));

    // The chosen file cannot move: the older backup, already moved aside,
    // gets its name back.
    ASSERT_TRUE(setImmutable(at("essai.txt"), true));
    // Here essai.BAK does move to essai.1.BAK, then moving essai.txt fails with EPERM, and the
    // first move has to be undone. `olderBackup` still gives the name that was used, while the
    // empty `olderLeftAt` says that the file is no longer there.
    const LogStart file = startLog(at("essai.txt"), "header\r\n");
    setImmutable(at("essai.txt"), false);
    EXPECT_EQ(file.step, LogStartStep::Backup);
    EXPECT_EQ(file.error, EPERM);
    EXPECT_EQ(file.olderBackup, at("essai.1.BAK"));
    EXPECT_TRUE(file.olderLeftAt.isEmpty());
    EXPECT_EQ(entries(dir.path()), (std::map<QString, QByteArray>{{"essai.txt", "r2"}, {"essai.BAK", "r1"}}));
}

TEST_F(FilesTest, AnOpenLogKnowsWhereItWent)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("d"));
    struct Case {
        const char *name;
        std::function<void()> act;
        LogFileFate fate;
        const char *nowAt; // relative to the temporary folder
    };
    // The last two cases both end with a foreign file at the log's path, so checking that the name
    // exists is not enough. In the first the log lives on under another name; in the second the
    // rename removed its only name, which counts as deleted.
    const std::vector<Case> cases = {
        {"untouched", [] {}, LogFileFate::Present, ""},
        {"deleted", [&] { ::unlink(QFile::encodeName(at("d/essai.txt")).constData()); }, LogFileFate::Deleted, ""},
        {"renamed", [&] { QFile::rename(at("d/essai.txt"), at("d/autre.txt")); }, LogFileFate::Moved, "d/autre.txt"},
        {"folder renamed", [&] { QDir(dir.path()).rename("d", "e"); }, LogFileFate::Moved, "e/essai.txt"},
        {"another file under its name",
         [&] {
             QFile::rename(at("d/essai.txt"), at("d/autre.txt"));
             make("d/essai.txt", "new");
         },
         LogFileFate::Moved, "d/autre.txt"},
        {"replaced by another file",
         [&] {
             make("d/other", "other");
             ::rename(QFile::encodeName(at("d/other")).constData(), QFile::encodeName(at("d/essai.txt")).constData());
         },
         LogFileFate::Deleted, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The "folder renamed" case leaves "e" behind, and "d" may hold files of the previous
        // case. Both go, so that each log starts in an empty folder.
        QDir(at("e")).removeRecursively();
        QDir(at("d")).removeRecursively();
        ASSERT_TRUE(QDir(dir.path()).mkdir("d"));
        const LogStart r = startLog(at("d/essai.txt"), "header\r\n");
        ASSERT_GE(r.fd, 0);
        // The identity is taken before the act, while the path and the descriptor still surely
        // mean the same file. The descriptor stays open until after the check, so the system
        // cannot give a deleted log's inode to a new file.
        const FileIdentity id = identityOf(r.fd);
        ASSERT_TRUE(id.valid);
        c.act();
        const LogFileCheck check = checkLogFile(r.fd, at("d/essai.txt"), id);
        EXPECT_EQ(check.fate, c.fate);
        EXPECT_EQ(check.nowAt, *c.nowAt ? at(c.nowAt) : QString());
        closeFile(r.fd);
    }
}

TEST_F(FilesTest, FailedWriteReportsItsError)
{
    // Linux makes each write to /dev/full fail with ENOSPC, which tests a full disk without
    // filling one.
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
    // An empty piece is a success that adds nothing, as the content read back below shows.
    EXPECT_TRUE(writePiece(f.fd, QByteArray()).ok);
    closeFile(f.fd);
    EXPECT_EQ(read("log"), QByteArray("abc\r\n"));
}

// Counts the voluntary context switches, the times this thread gave up the processor to wait.
// RUSAGE_THREAD leaves out the other threads, whose waiting for the storage is expected.
long wakeUpsOfThisThread()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

TEST_F(FilesTest, AFlushHandedOverNeverWaitsAndSaysWhatItCannotTake)
{
    const OpenResult f = createLocked(at("log"));
    ASSERT_GE(f.fd, 0);
    BackgroundSync flushes;
    // Handing flushes over wakes the calling thread for none of them; the
    // kernel may, once, wait for memory.
    long waits = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(writePiece(f.fd, "18/12/2026\t07:01:02\t21,50\r\n").ok);
        // Only begin and underWay are measured. The write before and finish after may wait, and
        // would hide what the handover itself costs.
        const long before = wakeUpsOfThisThread();
        ASSERT_TRUE(flushes.begin(f.fd)) << i;
        flushes.underWay();
        waits += wakeUpsOfThisThread() - before;
        flushes.finish();
        EXPECT_EQ(flushes.underWay(), 0);
    }
    // A begin that waited for the storage each time would give about 20 here, one per round.
    EXPECT_LE(waits, 1);

    // Unbounded, a stalled storage would gather them: past a few under way,
    // the caller is told to flush itself.
    int taken = 0;
    // The bound of 100 ends the loop even if begin never refuses, and the check below then fails
    // instead of the test hanging.
    while (taken < 100 && flushes.begin(f.fd))
        ++taken;
    EXPECT_GE(taken, 1);
    EXPECT_LT(taken, 100);
    // One under way holds its file: closing it early loses nothing.
    closeFile(f.fd);
    flushes.finish();
    EXPECT_EQ(flushes.underWay(), 0);
    // Each line is 27 bytes: 10 for the date, 8 for the time, 5 for the value, 2 tabs and the 2 of
    // the line end. Twenty of them make 540.
    EXPECT_EQ(read("log").size(), 20 * 27);

    // What has no flush of its own is refused, not counted as under way.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // A pipe has no storage behind it, so fsync on it is an error, and -1 is no descriptor at all.
    // begin has to report both at once, since a caller told true would not flush by itself.
    EXPECT_FALSE(flushes.begin(pipeEnds[1]));
    EXPECT_FALSE(flushes.begin(-1));
    EXPECT_EQ(flushes.underWay(), 0);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}
} // namespace
