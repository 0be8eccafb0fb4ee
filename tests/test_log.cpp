// Recording through the real window and the real save dialog: header bytes,
// records and their pace, the backup, refusals, write failures, closing.
#include "log/logsync.h"
#include "logtesting.h"
#include "platform/serial/comport.h"
#include "platform/system/files.h"
#include "savedialogdriver.h"
#include "simulatorprocess.h"
#include "testsupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <atomic>
#include <map>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A failed ASSERT returns from this function only, so a caller that must not go on without the
// file wraps the call in ASSERT_NO_FATAL_FAILURE. The file is closed when f goes out of scope, so
// its bytes can be read back after the return.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// Every entry under dir: relative path -> content, or "<dir>" for folders.
std::map<QString, QByteArray> tree(const QString &dir)
{
    std::map<QString, QByteArray> out;
    // Hidden entries are needed because some tests record into ".txt" and expect ".BAK", which an
    // ordinary listing would leave out.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QString rel = QDir(dir).relativeFilePath(p);
        // Paths are kept relative to dir, so a test can compare the whole folder with a literal
        // map. One stray, missing or changed entry makes the maps differ.
        out[rel] = QFileInfo(p).isDir() ? QByteArray("<dir>") : readFileBytes(p);
    }
    return out;
}

// True when another process can take the file's exclusive lock right now.
bool lockFreeFromOutside(const QString &path)
{
    QProcess p;
    // With -n the command does not wait for a lock that is held: it exits with a non-zero code.
    // When it gets the lock it runs "true" and exits with 0, and the lock goes with that process.
    p.start(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-x"), path, QStringLiteral("true")});
    p.waitForFinished(10000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Records through the real save dialog without a serial port. The acquisition state is global and
// outlives a window, so the instrument timer keeps feeding it during a test and TearDown ends a
// recording that is still running. Tests either run Timer3 for real or call its handler through
// tick().
class LogTest : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Without the serial port: the button is enabled as opening the port would.
        form->ButtonSauvegarde->setEnabled(true);
        boxes = std::make_unique<BoxCloser>();
        // A steady instrument: the log records only what was measured.
        QObject::connect(&instrument, &QTimer::timeout, [] { readingArrived(); });
        // 30 ms is well below the 125 ms at which tests run Timer3, so a tick finds a new reading
        // and the pace of the records depends on the clock alone.
        instrument.start(30);
    }
    void TearDown() override
    {
        // Stopped first, so that no reading is marked in the global state while the rest is taken
        // down.
        instrument.stop();
        // A test that ended early may have let its window go already.
        if (form) {
            // Without ticks nothing more is written while the log is being closed.
            form->Timer3->stop();
            if (acq.logging)
                form->closeLogFile();
        }
        // The closer goes before the window, in the reverse order of SetUp.
        boxes.reset();
        FormTest::TearDown();
    }

    QString at(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }

    // Clicks "Sauvegarde" and answers the dialog with path (empty: cancel).
    bool choose(const QString &path, std::function<bool()> holdWhile = {})
    {
        // The driver has to exist before the click: the dialog is opened and answered inside
        // click(), and what the driver saw is read as soon as the click returns.
        SaveDialogDriver driver(path);
        // While this returns true the dialog stays open and the event loop goes on running, so
        // timers still fire.
        driver.holdWhile = std::move(holdWhile);
        form->ButtonSauvegarde->click();
        lastDialogDirectory = driver.openedDirectory();
        lastDialogFileName = driver.openedFileName();
        // Tells only that the dialog appeared. A refused or cancelled recording gives true as
        // well, so tests check acq.logging for the outcome.
        return driver.seen();
    }

    // What a good reading does for the log, the 30 before it included.
    static void readingArrived()
    {
        // 30 is the number of readings the mean covers: with 29 it still holds an initial zero and
        // no record is written.
        acq.goodReadings = 30;
        // Writing a record clears this flag, so it has to be set again before the next one.
        acq.readingSinceRecord = true;
    }
    // Marks a reading of its own first, so the result does not depend on when the instrument timer
    // last fired.
    void tick()
    {
        readingArrived();
        form->Timer3Timer(form->Timer3);
    }

    // Ends the recording as closing the port does: the close handler itself.
    void closePortLog() { form->Button8Click(form->Button8); }

    QTemporaryDir dir;
    QTimer instrument;
    std::unique_ptr<BoxCloser> boxes;
    // What the dialog proposed when it opened, kept by choose() for the test on reopening at the
    // last path.
    QString lastDialogDirectory, lastDialogFileName;
};

TEST_F(LogTest, NewFileHoldsExactlyTheHeaderUntilTheFirstTick)
{
    ASSERT_TRUE(choose(at("mesures.txt")));
    EXPECT_TRUE(boxes->boxes().empty());
    EXPECT_TRUE(acq.logging);
    EXPECT_FALSE(form->ButtonSauvegarde->isEnabled());
    EXPECT_TRUE(fdIsOpen(acq.logFile));
    // Read through another open of the file while the recording still holds it, so the header must
    // already have been written out and not wait in a buffer.
    const QByteArray content = readFileBytes(at("mesures.txt"));
    EXPECT_EQ(content, kLogHeader);
    // The third heading is 16 single bytes, with é and ° as 0xE9 and 0xB0.
    const QByteArray heading = content.split('\n')[3].split('\t')[2];
    // The literal is cut after \xB0 because C is a hexadecimal digit: in one piece, \xB0C would be
    // read as a single escape.
    EXPECT_EQ(heading, QByteArray("Temp\xE9rature (\xB0"
                                  "C)\r"));
    // The split at \n leaves the \r at the end, which is not counted: 11 bytes for the word, 1 for
    // the blank and 4 for the unit in brackets make 16. In UTF-8, é and ° would take two bytes
    // each and give 18.
    EXPECT_EQ(heading.size() - 1, 16);
    // Nothing moved aside, nothing else made.
    EXPECT_EQ(tree(dir.path()).size(), 1u);
}

TEST_F(LogTest, RecordsFollowTheRegion)
{
    struct Case {
        const char *name;
        RegionalSettings region;
        double temperature;
        const char *temperatureText;
        const char *dateFormat; // QDate form of the region's short date
        const char *timePattern;
    };
    const char *h24 = "^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d$";
    const char *h12 = "^(0[1-9]|1[0-2]):[0-5]\\d:[0-5]\\d (AM|PM)$";
    // The last two rows fix the rounding. -0.001 becomes "0.00" with no minus sign left over.
    // 21.125 is exact in binary and lies on the half, so "21,13" shows rounding away from zero,
    // where rounding to even would give "21,12".
    const Case cases[] = {
        {"comma", RegionalSettings::frenchLike(), 21.47, "21,47", "dd/MM/yyyy", h24},
        {"point", RegionalSettings::englishLike(), 21.47, "21.47", "MM/dd/yyyy", h12},
        {"comma, negative", RegionalSettings::frenchLike(), -5.2, "-5,20", "dd/MM/yyyy", h24},
        {"point, rounds to zero", RegionalSettings::englishLike(), -0.001, "0.00", "MM/dd/yyyy", h12},
        {"comma, half away from zero", RegionalSettings::frenchLike(), 21.125, "21,13", "dd/MM/yyyy", h24},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is the first recording of a fresh start.
        initialiseAcquisitionState();
        form->ButtonSauvegarde->setEnabled(true);
        RegionalSettings::setCurrent(c.region);
        const QString path = at(QStringLiteral("r%1.txt").arg(n++));
        ASSERT_TRUE(choose(path));
        acq.temperature = c.temperature;
        // The date is taken on both sides of the tick, because midnight may pass between them. The
        // record has to match one of the two.
        const QDate before = QDate::currentDate();
        tick();
        const QDate after = QDate::currentDate();
        closePortLog();
        const auto records = logRecordsOf(readFileBytes(path));
        ASSERT_EQ(records.size(), 1u);
        const LogRecord &r = records[0];
        EXPECT_TRUE(r.date == before.toString(QLatin1String(c.dateFormat)).toLatin1()
                    || r.date == after.toString(QLatin1String(c.dateFormat)).toLatin1())
            << r.date.toStdString();
        EXPECT_TRUE(QRegularExpression(QLatin1String(c.timePattern)).match(QLatin1String(r.time)).hasMatch())
            << r.time.toStdString();
        // The record carries the very text the tick stored, so file and state cannot differ by a
        // second.
        EXPECT_EQ(r.time, acq.currentTimeText);
        EXPECT_EQ(r.temperature, QByteArray(c.temperatureText));
    }
    EXPECT_TRUE(boxes->boxes().empty());
}

TEST_F(LogTest, FirstTickOfFirstRecordingWritesAtOnce)
{
    // The rule of one record per second compares the current time with the previous one. An empty
    // previous time differs from any second, which is why the first tick writes without waiting
    // for the next.
    ASSERT_TRUE(acq.previousTimeText.isEmpty());
    ASSERT_TRUE(choose(at("mesures.txt")));
    tick();
    EXPECT_EQ(logRecordsOf(readFileBytes(at("mesures.txt"))).size(), 1u);
    EXPECT_EQ(acq.previousTimeText, acq.currentTimeText);
}

TEST_F(LogTest, RecordsOnlyWhatWasMeasured)
{
    // Left running, the instrument would mark a reading while the dialog's event loop runs and
    // hide the cases that have none.
    instrument.stop();
    struct Case {
        const char *name;
        int goodReadings;        // since start-up
        bool readingSinceRecord; // since the previous record
        int records;
    };
    const Case cases[] = {
        {"a reading since the last record", 30, true, 1},
        {"silence since the last record", 30, false, 0},
        {"mean still holding initial zeros", 29, true, 0},
        {"nothing measured yet", 0, false, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        initialiseAcquisitionState();
        form->ButtonSauvegarde->setEnabled(true);
        const QString path = at(QStringLiteral("m%1.txt").arg(n++));
        ASSERT_TRUE(choose(path));
        // Set after the dialog is done, so each row's values are what the tick below sees.
        acq.goodReadings = c.goodReadings;
        acq.readingSinceRecord = c.readingSinceRecord;
        // The handler is called directly, because tick() would first mark a reading and undo the
        // row's values.
        form->Timer3Timer(form->Timer3);
        EXPECT_EQ(static_cast<int>(logRecordsOf(readFileBytes(path)).size()), c.records);
        // A new second without a reading since: still no further record.
        acq.previousTimeText.clear();
        // With the previous time cleared, this tick counts as a new second. In the first row the
        // flag was used up by the first record, so the count stays at 1; in the other rows it
        // stays at 0.
        form->Timer3Timer(form->Timer3);
        EXPECT_EQ(static_cast<int>(logRecordsOf(readFileBytes(path)).size()), c.records);
        // In a row that expects a record, the flag must be down again after it. Rows with 0
        // records pass whatever the flag holds.
        EXPECT_FALSE(acq.readingSinceRecord && c.records) << "the record did not take the reading";
        closePortLog();
    }
}

TEST_F(LogTest, OneRecordPerSecondAtFastSampling)
{
    ASSERT_TRUE(choose(at("mesures.txt")));
    acq.temperature = 23.5;
    // Connected after the window's own handler, so it sees each tick's time.
    std::vector<QByteArray> tickTimes;
    QObject::connect(form->Timer3, &QTimer::timeout, form.get(), [&] { tickTimes.push_back(acq.currentTimeText); });
    // The different seconds among the ticks, in order: times 10:00:00, 10:00:00, 10:00:01 give two
    // entries. Comparing with the last entry is enough because equal times follow one another.
    auto seconds = [&] {
        std::vector<QByteArray> s;
        for (const QByteArray &t : tickTimes)
            if (s.empty() || s.back() != t)
                s.push_back(t);
        return s;
    };
    // Eight ticks a second, so most ticks must not write.
    form->Timer3->start(125);
    // The fourth second counts from its first tick, and that tick has already written its record,
    // so files and ticks can be compared as soon as the timer stops.
    ASSERT_TRUE(waitFor([&] { return seconds().size() >= 4; }, 15000));
    form->Timer3->stop();
    const auto records = logRecordsOf(readFileBytes(at("mesures.txt")));
    const auto secs = seconds();
    ASSERT_EQ(records.size(), secs.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].time, secs[i]);
        EXPECT_EQ(records[i].temperature, QByteArray("23,50"));
    }
    // The first tick of the recording wrote the first record.
    EXPECT_EQ(records.front().time, tickTimes.front());
    // Guards against a loaded machine: with 4 records there must be at least 8 ticks. With about
    // one tick per second the comparison above would hold even without the rule.
    EXPECT_GE(tickTimes.size(), 2 * records.size()) << "too few ticks to show the one-per-second rule";
}

TEST_F(LogTest, OneRecordPerTickAtLongInterval)
{
    ASSERT_TRUE(choose(at("mesures.txt")));
    std::vector<QByteArray> tickTimes;
    QObject::connect(form->Timer3, &QTimer::timeout, form.get(), [&] { tickTimes.push_back(acq.currentTimeText); });
    // Longer than a second, so ticks that follow one another at this pace show different times and
    // each has a record to write.
    form->Timer3->start(1100);
    ASSERT_TRUE(waitFor([&] { return tickTimes.size() >= 3; }, 15000));
    form->Timer3->stop();
    const auto records = logRecordsOf(readFileBytes(at("mesures.txt")));
    ASSERT_EQ(records.size(), tickTimes.size());
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].time, tickTimes[i]);
}

TEST_F(LogTest, NoRecordWhileTheDialogIsOpen)
{
    int ticks = 0;
    QObject::connect(form->Timer3, &QTimer::timeout, form.get(), [&] { ++ticks; });
    form->Timer3->start(125);
    // Keeps the dialog open until four ticks have passed, about half a second at this interval.
    ASSERT_TRUE(choose(at("mesures.txt"), [&] { return ticks < 4; }));
    EXPECT_GE(ticks, 4);
    // Stopped before the event loop runs again. A tick after the dialog would find logging on and
    // a reading waiting, and would write a first record.
    form->Timer3->stop();
    // The ticks during the dialog saw logging false: no record, no time kept.
    EXPECT_EQ(readFileBytes(at("mesures.txt")), kLogHeader);
    EXPECT_TRUE(acq.previousTimeText.isEmpty());
    EXPECT_TRUE(acq.logging);
}

TEST_F(LogTest, BackupCases)
{
    // H and D are placeholders in the tables below: H is replaced by the real header before the
    // comparison, and D is the mark tree() gives a folder.
    const QByteArray H = "<header>";
    const QByteArray D = "<dir>";
    // 240 characters and ".BAK" make 244 bytes, within the 255 a file name may have.
    const QString longName = QString(240, QLatin1Char('n'));
    // There is no extension to replace, so ".BAK" is added: 253 + 4 = 257 bytes.
    const QString tooLong = QString(253, QLatin1Char('m')); // its backup name would exceed 255 bytes
    // 250 + 4 = 254 bytes still fit, but with ".1.BAK" the name has 256. The existing backup then
    // cannot be moved aside, and the recording must be refused before anything is renamed.
    const QString n250 = QString(250, QLatin1Char('n'));    // n250.BAK fits in a name, n250.1.BAK does not
    struct Case {
        const char *name;
        QString chosen;
        std::map<QString, QByteArray> before, after;
        const char *box;       // caption of the one box, or nullptr
        const char *says = ""; // a part of the box's text
    };
    // The rule the rows check: the last extension is replaced by ".BAK", or ".BAK" is added when
    // the file name has none, and a dot in the folder's name does not count. A backup already
    // there moves to the number after the highest one in use: next to mesures.1.BAK it becomes
    // mesures.2.BAK. In the rows with a box, before and after are the same.
    const std::vector<Case> cases = {
        {"no file", "mesures.txt", {}, {{"mesures.txt", H}}, nullptr},
        {"existing file",
         "mesures.txt",
         {{"mesures.txt", "old"}},
         {{"mesures.txt", H}, {"mesures.BAK", "old"}},
         nullptr},
        {"older backup kept under a number",
         "mesures.txt",
         {{"mesures.txt", "old"}, {"mesures.BAK", "older"}},
         {{"mesures.txt", H}, {"mesures.BAK", "old"}, {"mesures.1.BAK", "older"}},
         nullptr},
        {"older backup after the highest number",
         "mesures.txt",
         {{"mesures.txt", "r3"}, {"mesures.BAK", "r2"}, {"mesures.1.BAK", "r1"}},
         {{"mesures.txt", H}, {"mesures.BAK", "r3"}, {"mesures.1.BAK", "r1"}, {"mesures.2.BAK", "r2"}},
         nullptr},
        {"a folder under a number is not free",
         "mesures.txt",
         {{"mesures.txt", "old"}, {"mesures.BAK", "older"}, {"mesures.1.BAK", D}},
         {{"mesures.txt", H}, {"mesures.BAK", "old"}, {"mesures.1.BAK", D}, {"mesures.2.BAK", "older"}},
         nullptr},
        {"older backup cannot move aside",
         n250 + ".txt",
         {{n250 + ".txt", "old"}, {n250 + ".BAK", "older"}},
         {{n250 + ".txt", "old"}, {n250 + ".BAK", "older"}},
         "Erreur 5",
         "aucun fichier n'a été modifié"},
        {"name without a dot", "mesures", {{"mesures", "old"}}, {{"mesures", H}, {"mesures.BAK", "old"}}, nullptr},
        {"several dots", "a.b.txt", {{"a.b.txt", "old"}}, {{"a.b.txt", H}, {"a.b.BAK", "old"}}, nullptr},
        {"mixed-case extension",
         "mesures.Txt",
         {{"mesures.Txt", "old"}},
         {{"mesures.Txt", H}, {"mesures.BAK", "old"}},
         nullptr},
        {"only an extension", ".txt", {{".txt", "old"}}, {{".txt", H}, {".BAK", "old"}}, nullptr},
        {"dot in the folder only",
         "d.x/mesures",
         {{"d.x", D}, {"d.x/mesures", "old"}},
         {{"d.x", D}, {"d.x/mesures", H}, {"d.x/mesures.BAK", "old"}},
         nullptr},
        {"long name",
         longName + ".txt",
         {{longName + ".txt", "old"}},
         {{longName + ".txt", H}, {longName + ".BAK", "old"}},
         nullptr},
        {"backup name too long", tooLong, {{tooLong, "old"}}, {{tooLong, "old"}}, "Erreur 5"},
        {"file is its own backup name", "mesures.BAK", {{"mesures.BAK", "old"}}, {{"mesures.BAK", "old"}}, "Erreur 5"},
        {"backup name taken by a folder",
         "mesures.txt",
         {{"mesures.txt", "old"}, {"mesures.BAK", D}},
         {{"mesures.txt", "old"}, {"mesures.BAK", D}},
         "Erreur 5"},
    };
    // The process's current folder is elsewhere and must stay so.
    QTemporaryDir elsewhere;
    const QString startDir = QDir::currentPath();
    // A relative path anywhere in the backup steps would leave its files in this empty folder,
    // where the check in the loop finds them.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a numbered folder of its own, so files left by one row cannot count as
        // backups in the next.
        const QString root = at(QString::number(n++));
        ASSERT_TRUE(QDir().mkpath(root));
        for (const auto &[name, content] : c.before) {
            // The map is walked in sorted order, so "d.x" comes before "d.x/mesures" and the
            // folder exists when its file is written.
            if (content == D)
                ASSERT_TRUE(QDir(root).mkpath(name));
            else
                writeFile(root + "/" + name, content);
        }
        // The closer gathers boxes over the whole test, so each row compares with the count it
        // started from.
        const size_t boxesBefore = boxes->boxes().size();
        ASSERT_TRUE(choose(root + "/" + c.chosen));
        // A copy, because the rows are const and the placeholder has to be filled in.
        std::map<QString, QByteArray> expected = c.after;
        for (auto &[name, content] : expected)
            if (content == H)
                content = kLogHeader;
        EXPECT_EQ(tree(root), expected);
        EXPECT_EQ(QDir::currentPath(), elsewhere.path());
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
        if (c.box) {
            ASSERT_EQ(boxes->boxes().size(), boxesBefore + 1);
            const SeenBox &b = boxes->boxes().back();
            EXPECT_EQ(b.title, QLatin1String(c.box));
            EXPECT_EQ(b.icon, QMessageBox::NoIcon);
            EXPECT_EQ(b.buttonCount, 1);
            EXPECT_TRUE(b.text.contains(QStringLiteral("L'enregistrement n'a pas commencé"))) << b.text.toStdString();
            EXPECT_TRUE(b.text.contains(QString::fromUtf8(c.says))) << b.text.toStdString();
            EXPECT_FALSE(acq.logging);
            EXPECT_TRUE(form->ButtonSauvegarde->isEnabled());
            EXPECT_EQ(acq.logFile, kNoFile);
        } else {
            EXPECT_EQ(boxes->boxes().size(), boxesBefore);
            EXPECT_TRUE(acq.logging);
            EXPECT_FALSE(form->ButtonSauvegarde->isEnabled());
        }
        // Runs for the refused rows too, where no file is open, so every row leaves by the same
        // way.
        closePortLog();
        // The button is turned on by hand, as in SetUp, since the next row has to click it.
        form->ButtonSauvegarde->setEnabled(true);
    }
    // Goes back before the temporary folder is removed at the end of the test, so the process is
    // not left in a folder that is gone.
    QDir::setCurrent(startDir);
}

TEST_F(LogTest, CancelChangesNothing)
{
    writeFile(at("mesures.txt"), "old");
    // A copy of names and contents, so a file that was renamed, emptied or added by the cancelled
    // dialog would show.
    const auto before = tree(dir.path());
    ASSERT_TRUE(choose(QString()));
    EXPECT_EQ(tree(dir.path()), before);
    EXPECT_FALSE(acq.logging);
    EXPECT_EQ(acq.logFile, kNoFile);
    EXPECT_TRUE(form->ButtonSauvegarde->isEnabled());
    EXPECT_TRUE(boxes->boxes().empty());
}

TEST_F(LogTest, SaveDialogLeavesNothingInTheUsersConfiguration)
{
    // Qt's dialog would keep its folder history there for the next run.
    const QString config =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/QtProject.conf");
    const QByteArray before = readFileBytes(config);
    ASSERT_TRUE(choose(at("mesures.txt")));
    closePortLog();
    form->ButtonSauvegarde->setEnabled(true);
    // The dialog is closed both ways, once accepted and once cancelled, because it could store its
    // history on either path.
    ASSERT_TRUE(choose(QString()));
    EXPECT_EQ(readFileBytes(config), before);
}

TEST_F(LogTest, FileThatCannotBeCreatedRefusesToStart)
{
    // A path through a plain file fails for every user, root included.
    writeFile(at("plain"), "x");
    // Opening a path below a plain file fails with "not a directory". That does not depend on
    // permissions, so the test also holds when run as root.
    ASSERT_TRUE(choose(at("plain/mesures.txt")));
    ASSERT_EQ(boxes->boxes().size(), 1u);
    EXPECT_EQ(boxes->boxes()[0].title, QStringLiteral("Erreur 6"));
    EXPECT_EQ(boxes->boxes()[0].icon, QMessageBox::NoIcon);
    EXPECT_FALSE(acq.logging);
    EXPECT_EQ(acq.logFile, kNoFile);
    EXPECT_TRUE(form->ButtonSauvegarde->isEnabled());
    EXPECT_EQ(readFileBytes(at("plain")), QByteArray("x"));
    // Ticks write nothing anywhere.
    tick();
    EXPECT_EQ(tree(dir.path()).size(), 1u);
}

TEST_F(LogTest, SecondRecordingIntoALockedFileIsRefused)
{
    writeFile(at("mesures.txt"), "held");
    // Another recording (another open of the file) holds its lock.
    const int other = ::open(QFile::encodeName(at("mesures.txt")).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // A flock lock belongs to one open of the file, not to the process. This second descriptor
    // therefore stands in the recording's way just as another program's would. LOCK_NB makes a
    // lock that cannot be had fail at once instead of blocking the test.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(choose(at("mesures.txt")));
    ::close(other);
    ASSERT_EQ(boxes->boxes().size(), 1u);
    EXPECT_EQ(boxes->boxes()[0].title, QStringLiteral("Erreur 7"));
    EXPECT_FALSE(acq.logging);
    EXPECT_TRUE(form->ButtonSauvegarde->isEnabled());
    // Neither moved aside nor emptied.
    EXPECT_EQ(tree(dir.path()), (std::map<QString, QByteArray>{{"mesures.txt", "held"}}));
}

TEST_F(LogTest, RecordingHoldsTheLockAndClosingReleasesIt)
{
    ASSERT_TRUE(choose(at("mesures.txt")));
    EXPECT_FALSE(lockFreeFromOutside(at("mesures.txt")));
    tick();
    // Kept aside because closing sets acq.logFile to kNoFile, while the test still has to ask
    // whether this descriptor was really closed.
    const int fd = acq.logFile;
    closePortLog();
    EXPECT_EQ(acq.logFile, kNoFile);
    EXPECT_FALSE(acq.logging);
    // The log's own thread puts the last records on the storage and closes.
    ASSERT_TRUE(waitFor([] { return !logsync::busy(); }, 5000));
    EXPECT_FALSE(fdIsOpen(fd));
    EXPECT_TRUE(lockFreeFromOutside(at("mesures.txt")));
    const QByteArray content = readFileBytes(at("mesures.txt"));
    EXPECT_TRUE(content.endsWith("\r\n"));
    EXPECT_EQ(logRecordsOf(content).size(), 1u);
    // Ticks after closing write nothing.
    tick();
    EXPECT_EQ(readFileBytes(at("mesures.txt")), content);
}

TEST_F(LogTest, NextRecordingReopensOnTheLastPathAndBacksUpThePrevious)
{
    ASSERT_TRUE(choose(at("mesures.txt")));
    tick();
    closePortLog();
    const QByteArray first = readFileBytes(at("mesures.txt"));
    form->ButtonSauvegarde->setEnabled(true);
    ASSERT_TRUE(choose(at("mesures.txt")));
    // Canonical paths are compared, because the temporary folder may be reached through a symbolic
    // link and the dialog may show either form.
    EXPECT_EQ(QDir(lastDialogDirectory).canonicalPath(), QDir(dir.path()).canonicalPath());
    EXPECT_EQ(lastDialogFileName, QStringLiteral("mesures.txt"));
    EXPECT_TRUE(boxes->boxes().empty());
    // The earlier recording is found whole under the backup name, although its path was proposed
    // again and accepted.
    EXPECT_EQ(readFileBytes(at("mesures.BAK")), first);
    EXPECT_EQ(readFileBytes(at("mesures.txt")), kLogHeader);
}

// Failures that need a process of their own: a file-size limit, or a user
// who may not write in a folder. The test binary runs itself again with one
// of the DISABLED_ tests below and an environment variable naming the folder.
constexpr const char *kChildDir = "ORVALLE_LOG_CHILD_DIR";
// Chooses the variant inside a child test: "header" or "records" for the full disk, "slow" or
// "stalled" for the program's end. The other children leave it unused.
constexpr const char *kChildMode = "ORVALLE_LOG_CHILD_MODE";

// What runChild returns when the child could not be started or skipped itself, so that a caller
// can skip too instead of failing.
constexpr const char *kChildSkipped = "child skipped";

// Runs the child test, under `wrapper` (a command and its arguments) if given.
QString runChild(const char *test, const QString &folder, const QString &mode, const QStringList &wrapper = {},
                 QString *output = nullptr)
{
    // The result is an empty string when the child passed, kChildSkipped when it did not run, and
    // otherwise a text that says what went wrong, which the caller's EXPECT_EQ or ASSERT_EQ then
    // prints.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kChildDir), folder);
    env.insert(QLatin1String(kChildMode), mode);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Builds one command line from the wrapper and this binary. With the wrapper "unshare --mount"
    // the program is unshare, and its arguments are --mount, the path of this binary and the gtest
    // options.
    QStringList args = wrapper.mid(1);
    args << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_also_run_disabled_tests")
         << QStringLiteral("--gtest_filter=LogChild.DISABLED_%1").arg(QLatin1String(test));
    // Without a wrapper the first argument is the path of this binary: it is taken out of the list
    // and becomes the program.
    const QString program = wrapper.isEmpty() ? args.takeAt(0) : wrapper.first();
    p.start(program, args);
    // Also the case when the wrapper command is not installed, which is why it counts as skipped
    // and not as failed.
    if (!p.waitForStarted(10000))
        return QLatin1String(kChildSkipped);
    if (!p.waitForFinished(120000))
        return QStringLiteral("child did not finish");
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = out;
    if (out.contains(QStringLiteral("[  SKIPPED ] 1 test")))
        return QLatin1String(kChildSkipped);
    // An exit code of 0 is not enough: a filter that matches no test ends with 0 as well. The
    // summary line proves that the one test ran and passed.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0
        || !out.contains(QStringLiteral("[  PASSED  ] 1 test")))
        return QStringLiteral("child failed:\n") + out;
    return {};
}

// Base of the tests that run in a process of their own. Such a test changes things for its whole
// process, such as a size limit, the user or the mounts, and those could not be taken back for the
// tests after it. The parent checks the files left in the folder once the child has ended.
class LogChild : public LogTest {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp and keeps the test body from running, so a plain run with
        // disabled tests switched on does not put limits on the main test process.
        if (qEnvironmentVariableIsEmpty(kChildDir))
            GTEST_SKIP() << "runs only as a child of another test";
        LogTest::SetUp();
        folder = qEnvironmentVariable(kChildDir);
        mode = qEnvironmentVariable(kChildMode);
    }
    QString folder, mode;
};

TEST_F(LogChild, DISABLED_FullDisk)
{
    // A write beyond the size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with an error instead, as it does on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    acq.temperature = 21.47;
    const QString path = folder + "/mesures.txt";
    rlimit rl{};
    if (mode == QLatin1String("header")) {
        // The disk is full before the header: the user tries twice.
        rl.rlim_cur = rl.rlim_max = 20;
        // The header is longer than 20 bytes: its third heading and the separators before it
        // already make 22. Its write therefore cannot complete.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &rl), 0);
        const QByteArray earlier = readFileBytes(path);
        const QByteArray older = readFileBytes(folder + "/mesures.BAK");
        // The second attempt matters: if the first had left the earlier file under its backup
        // name, the retry would push it further aside or lose it.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            ASSERT_TRUE(choose(path));
            // One box per attempt, never two for the same failure.
            ASSERT_EQ(boxes->boxes().size(), size_t(attempt));
            EXPECT_EQ(boxes->boxes().back().title, QStringLiteral("Erreur 8"));
            EXPECT_TRUE(boxes->boxes().back().text.contains(QStringLiteral("n'a pas été modifié")))
                << boxes->boxes().back().text.toStdString();
            EXPECT_FALSE(acq.logging);
            EXPECT_EQ(acq.logFile, kNoFile);
            EXPECT_TRUE(form->ButtonSauvegarde->isEnabled());
            EXPECT_EQ(readFileBytes(path), earlier) << "the earlier file did not get its name back";
            EXPECT_EQ(readFileBytes(folder + "/mesures.BAK"), older) << "the older backup did not get its name back";
        }
        return;
    }
    ASSERT_TRUE(choose(path));
    ASSERT_TRUE(acq.logging);
    // Every call writes a record: the test forgets the previous second.
    auto record = [&] {
        acq.previousTimeText.clear();
        readingArrived();
        form->recordStep();
    };
    record();
    // The size after one record gives the length of a record without repeating its format here.
    // Date, time and temperature keep their widths, so the next records have the same length.
    const qint64 withOne = QFileInfo(path).size();
    const qint64 recordSize = withOne - kLogHeader.size();
    ASSERT_GT(recordSize, 10);
    // Room for one more record and half of the next.
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(withOne + recordSize + recordSize / 2);
    // With records of 27 bytes, such as "14/12/2026", "10:00:00" and "21,47" with two tabs and a
    // line end, the limit leaves 27 + 13 bytes: the second record fits, and the third stops after
    // 13.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &rl), 0);
    const int fd = acq.logFile;
    // The first call writes the second record and the next one fails and ends the recording. The
    // other three find logging off, so they must neither write nor raise another box.
    for (int i = 0; i < 5; ++i)
        record();
    ASSERT_EQ(boxes->boxes().size(), 1u);
    EXPECT_EQ(boxes->boxes()[0].title, QStringLiteral("Erreur 8"));
    EXPECT_EQ(boxes->boxes()[0].icon, QMessageBox::NoIcon);
    EXPECT_FALSE(acq.logging);
    EXPECT_EQ(acq.logFile, kNoFile);
    ASSERT_TRUE(waitFor([] { return !logsync::busy(); }, 5000));
    EXPECT_FALSE(fdIsOpen(fd));
    // The port is not open here, so the button stays off.
    EXPECT_FALSE(form->ButtonSauvegarde->isEnabled());
    // The 13 bytes of the broken record have been taken off again: the file ends with the second
    // whole record.
    EXPECT_EQ(QFileInfo(path).size(), withOne + recordSize);
}

TEST_F(LogTest, FullDiskLeavesOnlyWholeLinesAndOneBox)
{
    ASSERT_EQ(runChild("FullDisk", dir.path(), QStringLiteral("records")), QString());
    const QByteArray content = readFileBytes(at("mesures.txt"));
    const auto records = logRecordsOf(content);
    // One record from before the limit was set and the one that still fitted below it.
    ASSERT_EQ(records.size(), 2u);
    for (const LogRecord &r : records)
        EXPECT_EQ(r.temperature, QByteArray("21,47"));
    EXPECT_TRUE(content.endsWith("\r\n"));
}

TEST_F(LogTest, FullDiskAtTheHeaderKeepsTheEarlierMeasurementsThroughRetries)
{
    QByteArray earlier = kLogHeader;
    earlier += "14/12/2026\t10:00:00\t21,47\r\n14/12/2026\t10:00:01\t21,48\r\n";
    QByteArray older = kLogHeader;
    older += "13/12/2026\t09:00:00\t20,00\r\n";
    // These files must be in place before the child starts, so a failure to write them ends the
    // test here.
    ASSERT_NO_FATAL_FAILURE(writeFile(at("mesures.txt"), earlier));
    ASSERT_NO_FATAL_FAILURE(writeFile(at("mesures.BAK"), older));
    // In this mode the child makes both attempts and checks after each that the two files have
    // their contents back. The comparison below adds that nothing else lies in the folder.
    ASSERT_EQ(runChild("FullDisk", dir.path(), QStringLiteral("header")), QString());
    // Both moves undone; nothing else left behind: no empty file, no stray backup.
    EXPECT_EQ(tree(dir.path()), (std::map<QString, QByteArray>{{"mesures.txt", earlier}, {"mesures.BAK", older}}));
}

TEST_F(LogChild, DISABLED_ReadOnlyFolder)
{
    // Root writes through any permission bits: run as nobody.
    if (::geteuid() == 0) {
        // The order matters: changing groups needs root's rights, which are gone once setuid has
        // succeeded. That is why the user comes last.
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    const QString ro = folder + "/ro";
    // Makes sure the precondition holds: access() asks for the real user, which setuid has changed
    // too. In a writable folder the test would prove nothing.
    ASSERT_NE(::access(QFile::encodeName(ro).constData(), W_OK), 0) << "folder is writable";
    ASSERT_TRUE(choose(ro + "/mesures.txt"));
    ASSERT_EQ(boxes->boxes().size(), 1u);
    EXPECT_EQ(boxes->boxes()[0].title, QStringLiteral("Erreur 6"));
    EXPECT_TRUE(boxes->boxes()[0].text.contains(QStringLiteral("accès refusé")))
        << boxes->boxes()[0].text.toStdString();
    EXPECT_FALSE(acq.logging);
    EXPECT_TRUE(form->ButtonSauvegarde->isEnabled());
}

TEST_F(LogTest, ReadOnlyFolderRefusesToStart)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("ro")));
    const auto rx = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                    | QFileDevice::ReadOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(at("ro"), rx));
    // A QTemporaryDir is open to its owner only. The child may have become another user, who needs
    // to read and pass through this folder to reach "ro".
    ASSERT_TRUE(QFile::setPermissions(dir.path(), rx | QFileDevice::WriteOwner));
    ASSERT_EQ(runChild("ReadOnlyFolder", dir.path(), QString()), QString());
    EXPECT_TRUE(QDir(at("ro")).isEmpty());
    // The owner can write in the folder again before the temporary folder is cleaned up.
    QFile::setPermissions(at("ro"), rx | QFileDevice::WriteOwner);
}
TEST_F(LogChild, DISABLED_LazyUnmount)
{
    // In a mount namespace of its own (the parent runs it under unshare).
    const QString mnt = folder + "/mnt";
    const QByteArray m = QFile::encodeName(mnt);
    // Without the right to mount the child skips, and its summary line makes the parent skip as
    // well.
    if (::mount("none", m.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    Simulator sim;
    // This child opens the port, unlike the one for the full disk. That is why the button is
    // expected to be on again after the failure, and why acquisition can be seen going on.
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    const QString path = mnt + "/mesures.txt";
    ASSERT_TRUE(choose(path));
    ASSERT_TRUE(acq.logging);
    form->Timer3->start(125);
    // Two records take at least one change of second, so the recording is well under way when the
    // file system goes.
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(path)).size() >= 2; }, 10000));
    // A folder opened before the unmount still reaches the detached files.
    const int held = ::open(m.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const QByteArray before = readFileBytes(path);
    QElapsedTimer clock;
    qint64 shownAfterMs = -1;
    // Set before the unmount, so the time is taken when the box is found and not when the wait
    // below notices it.
    boxes->onBox = [&](QMessageBox *) { shownAfterMs = clock.elapsed(); };
    clock.start();
    // MNT_DETACH takes the mount out of the tree at once, while files already open stay usable.
    // Writes to the log can therefore go on succeeding, and the box has to come from noticing that
    // the file is no longer reachable at its path.
    ASSERT_EQ(::umount2(m.constData(), MNT_DETACH), 0);
    ASSERT_TRUE(waitFor([&] { return !boxes->boxes().empty(); }, 5000));
    EXPECT_LE(shownAfterMs, 2000);
    std::printf("lazy unmount: box after %lld ms\n", static_cast<long long>(shownAfterMs));
    ASSERT_EQ(boxes->boxes().size(), 1u);
    const SeenBox &b = boxes->boxes()[0];
    EXPECT_EQ(b.title, QStringLiteral("Erreur 8"));
    EXPECT_TRUE(b.text.contains(QStringLiteral("détaché"))) << b.text.toStdString();
    EXPECT_TRUE(b.text.contains(path)) << b.text.toStdString();
    EXPECT_TRUE(b.text.contains(QStringLiteral("l'enregistrement est arrêté"))) << b.text.toStdString();
    EXPECT_FALSE(acq.logging);
    EXPECT_TRUE(form->ButtonSauvegarde->isEnabled());
    // Acquisition goes on.
    EXPECT_TRUE(form->Timer3->isActive());
    // Counted after the box: ten more requests to the instrument show that only the recording
    // stopped.
    const size_t requests = sim.requestTimesNs().size();
    EXPECT_TRUE(waitFor([&] { return sim.requestTimesNs().size() >= requests + 10; }, 5000));
    // Whatever was written is in the detached file, whole.
    ASSERT_TRUE(waitFor([] { return !logsync::busy(); }, 5000));
    QByteArray after;
    // The path now leads to the bare mount point, so the file is opened relative to the folder
    // held since before the unmount.
    const int fd = ::openat(held, "mesures.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        after.append(buf, static_cast<int>(n));
    ::close(fd);
    ::close(held);
    // The records read before the unmount are still there unchanged, and whatever was added
    // follows them.
    EXPECT_TRUE(after.startsWith(before));
    EXPECT_GE(logRecordsOf(after).size(), 2u);
    EXPECT_TRUE(after.endsWith("\r\n"));
    // Asked again at the end, because a second box could have come while acquisition went on.
    EXPECT_EQ(boxes->boxes().size(), 1u);
}

TEST_F(LogTest, LazyUnmountOfTheLogsFileSystemStopsTheRecordingWithOneBox)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("mnt")));
    // The namespace is private, so neither the mount nor the unmount in the child is seen outside
    // it.
    const QString result = runChild("LazyUnmount", dir.path(), QString(),
                                    {QStringLiteral("unshare"), QStringLiteral("--mount"),
                                     QStringLiteral("--propagation"), QStringLiteral("private")});
    if (result == QLatin1String(kChildSkipped))
        GTEST_SKIP() << "needs a mount namespace and the right to mount (root)";
    EXPECT_EQ(result, QString());
}
// Storages for the program's end: one that takes 300 ms per flush and says
// what it put there, one that never answers.
int slowPrintingFlush(int fd)
{
    // Slow enough that a program ending without waiting for the flush would be gone before the
    // line below is printed.
    QThread::msleep(300);
    const int rc = syncData(fd);
    struct stat st;
    // Only a regular file is reported, since its size is what the parent compares. A flush of
    // anything else, such as a folder, prints nothing.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::printf("flushed %lld\n", static_cast<long long>(st.st_size));
        // Output to a pipe is buffered, so it is pushed out at once in case the process ends
        // before the buffer is emptied.
        std::fflush(stdout);
    }
    return rc;
}

int stalledFlush(int)
{
    // Printed before the sleep, so the parent can tell that the flush had begun and the program
    // really had something to wait for.
    std::printf("stalled\n");
    std::fflush(stdout);
    QThread::sleep(60);
    return 0;
}

TEST_F(LogChild, DISABLED_EndOfTheProgram)
{
    // Set before the recording starts, so that every flush of this log goes through the chosen
    // function.
    logsync::setSyncFunction(mode == QLatin1String("stalled") ? stalledFlush : slowPrintingFlush);
    const QString path = folder + "/mesures.txt";
    ASSERT_TRUE(choose(path));
    for (int i = 0; i < 3; ++i) {
        // Forgetting the previous second lets three ticks in a row each write a record, without
        // waiting for the clock.
        acq.previousTimeText.clear();
        tick();
    }
    // The size with all three records written. The parent looks for a flush that reports this same
    // number.
    std::printf("last %lld\n", static_cast<long long>(QFileInfo(path).size()));
    std::fflush(stdout);
    // As the window's end does; then the program ends at once.
    form->closeLogFile();
}

TEST_F(LogTest, ProgramEndPutsTheLastRecordsOnTheStorage)
{
    QString out;
    ASSERT_EQ(runChild("EndOfTheProgram", dir.path(), QStringLiteral("slow"), {}, &out), QString());
    const QRegularExpressionMatch last = QRegularExpression(QStringLiteral("last (\\d+)")).match(out);
    ASSERT_TRUE(last.hasMatch()) << out.toStdString();
    // A flush that ran before the last record would report a smaller size. The matching number
    // shows that the storage was given the complete file before the program ended.
    EXPECT_TRUE(out.contains(QStringLiteral("flushed ") + last.captured(1))) << out.toStdString();
    EXPECT_EQ(logRecordsOf(readFileBytes(at("mesures.txt"))).size(), 3u);
}

TEST_F(LogTest, ProgramEndWaitsForAStalledStorageOnlyBriefly)
{
    QString out;
    QElapsedTimer clock;
    clock.start();
    // The child has to pass as well, so giving up on the stalled storage must still lead to a
    // normal exit with code 0.
    ASSERT_EQ(runChild("EndOfTheProgram", dir.path(), QStringLiteral("stalled"), {}, &out), QString());
    // The stalled flush would hold it a minute.
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_TRUE(out.contains(QStringLiteral("stalled"))) << out.toStdString();
    // The records are with the system all the same.
    EXPECT_EQ(logRecordsOf(readFileBytes(at("mesures.txt"))).size(), 3u);
}

// Atomic because the flushes are counted on the log's own thread and read on the test's.
std::atomic<int> g_flushes{0};
int countedFlush(int fd)
{
    ++g_flushes;
    return syncData(fd);
}

TEST_F(LogTest, TheWindowGoingEndsTheRecordingAndALaterVanishRaisesNothing)
{
    logsync::setSyncFunction(countedFlush);
    ASSERT_TRUE(choose(at("mesures.txt")));
    tick();
    // Read while the recording is still open, to compare with what is left after the window has
    // gone.
    const QByteArray written = readFileBytes(at("mesures.txt"));
    ASSERT_FALSE(written.isEmpty());
    // The window's end closes the recording: its last records go to the
    // storage and the file is let go, without the window waiting for it.
    boxes.reset();
    form.reset();
    EXPECT_FALSE(acq.logging);
    EXPECT_TRUE(waitFor([] { return !logsync::busy(); }, 5000));
    // Checked only once the log's thread is idle; before that, the last flush might not have been
    // counted yet.
    EXPECT_GT(g_flushes.load(), 0);
    EXPECT_EQ(readFileBytes(at("mesures.txt")), written);
    // Nothing watches the file any more: its going raises nothing.
    EXPECT_TRUE(QFile::remove(at("mesures.txt")));
    // Gives a late notice about the removed file the chance to be delivered now, so that a box it
    // raised would show in the next check.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // No box closer is running at this point, so nothing records or closes a box on the test's
    // behalf.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    logsync::setSyncFunction(nullptr);
    // The fixture gets a window and a closer again, so TearDown finds its members as SetUp left
    // them.
    form = std::make_unique<TForm1>();
    boxes = std::make_unique<BoxCloser>();
}
} // namespace
