// Recording through the real window and the real save dialog, the port open
// on the instrument simulator: the "Sauvegarde" button's states, the file it
// starts with, the backups, the boxes of a refused start, and what ends a
// recording from the window (closing the port, the window's end).
#include "logtesting.h"
#include "platform/system/files.h"
#include "savedialogdriver.h"
#include "simulatorprocess.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>

namespace {
class LogTest : public WindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WindowFixture::SetUp());
        // A steady instrument: the button is enabled once the port is open.
        sim = std::make_unique<Simulator>(QStringList{QStringLiteral("--temp"), QStringLiteral("21,5")});
        ASSERT_NO_FATAL_FAILURE(openPortOn(*window, *sim));
    }
    void TearDown() override
    {
        WindowFixture::TearDown();
        sim.reset();
    }

    QPushButton *saveButton() { return button("saveButton"); }
    QTimer *samplingTimer() { return control<QTimer>("samplingTimer"); }

    // Clicks "Sauvegarde" and answers the dialog with path (empty: cancel).
    bool choose(const QString &path, std::function<bool()> holdWhile = {})
    {
        SaveDialogDriver driver(path);
        driver.holdWhile = std::move(holdWhile);
        saveButton()->click();
        lastDialogDirectory = driver.openedDirectory();
        lastDialogFileName = driver.openedFileName();
        return driver.seen();
    }
    // "Valider" with the initial scale: sampling every 0,125 s.
    void startSampling() { button("validateButton")->click(); }
    void waitForCompleteMean()
    {
        ASSERT_TRUE(waitFor([&] { return mean().isComplete(); }, 10000));
    }
    // Waits for `count` more sampling ticks.
    void waitForTicks(int count)
    {
        QSignalSpy ticks(samplingTimer(), &QTimer::timeout);
        ASSERT_TRUE(waitFor([&] { return ticks.size() >= count; }, 10000));
    }
    // Ends the recording as the user does, by closing the port, and opens it again.
    void closePort() { button("closePortButton")->click(); }
    void reopenPort() { ASSERT_NO_FATAL_FAILURE(openPortOn(*window, *sim)); }

    std::unique_ptr<Simulator> sim;
    QString lastDialogDirectory, lastDialogFileName;
};

TEST_F(LogTest, NewFileHoldsExactlyTheHeaderUntilTheFirstTick)
{
    // Readings come and the mean is complete, but the sweep waits for "Valider".
    ASSERT_NO_FATAL_FAILURE(waitForCompleteMean());
    ASSERT_TRUE(saveButton()->isEnabled());
    ASSERT_TRUE(choose(at("mesures.txt")));
    EXPECT_TRUE(boxes->boxes().empty());
    EXPECT_TRUE(recorder().isRecording());
    EXPECT_FALSE(saveButton()->isEnabled());
    EXPECT_TRUE(openInThisProcess(at("mesures.txt")));
    EXPECT_FALSE(lockFreeFromOutside(at("mesures.txt")));
    EXPECT_EQ(readFileBytes(at("mesures.txt")), kLogHeader);
    // Nothing moved aside, nothing else made.
    EXPECT_EQ(tree(dir.path()).size(), 1u);
    // More readings alone write nothing.
    QSignalSpy readings(&link(), &InstrumentLink::readingTaken);
    ASSERT_TRUE(waitFor([&] { return readings.size() >= 10; }, 5000));
    EXPECT_EQ(readFileBytes(at("mesures.txt")), kLogHeader);
    // The first tick writes the first record.
    startSampling();
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(at("mesures.txt"))).size() >= 1; }, 5000));
}

TEST_F(LogTest, NoRecordWhileTheDialogIsOpen)
{
    startSampling();
    ASSERT_NO_FATAL_FAILURE(waitForCompleteMean());
    int ticks = 0;
    QObject::connect(samplingTimer(), &QTimer::timeout, window.get(), [&] { ++ticks; });
    ASSERT_TRUE(choose(at("mesures.txt"), [&] { return ticks < 4; }));
    EXPECT_GE(ticks, 4);
    // The ticks during the dialog saw no recording: no record.
    EXPECT_EQ(readFileBytes(at("mesures.txt")), kLogHeader);
    EXPECT_TRUE(recorder().isRecording());
    // Nor did they keep their second: the first tick after the start writes,
    // even in the second of the last tick under the dialog. Connected after
    // the sweep's own handler, so it sees the tick's outcome.
    int recordsAtFirstTick = -1;
    QObject::connect(samplingTimer(), &QTimer::timeout, window.get(), [&] {
        if (recordsAtFirstTick < 0)
            recordsAtFirstTick = static_cast<int>(logRecordsOf(readFileBytes(at("mesures.txt"))).size());
    });
    ASSERT_TRUE(waitFor([&] { return recordsAtFirstTick >= 0; }, 5000));
    EXPECT_EQ(recordsAtFirstTick, 1);
}

TEST_F(LogTest, BackupCases)
{
    const QByteArray H = "<header>";
    const QByteArray D = "<dir>";
    const QString longName = QString(240, QLatin1Char('n'));
    const QString tooLong = QString(253, QLatin1Char('m')); // its backup name would exceed 255 bytes
    const QString n250 = QString(250, QLatin1Char('n'));    // n250.BAK fits in a name, n250.1.BAK does not
    struct Case {
        const char *name;
        QString chosen;
        std::map<QString, QByteArray> before, after;
        const char *box;       // caption of the one box, or nullptr
        const char *says = ""; // a part of the box's text
    };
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
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = at(QString::number(n++));
        ASSERT_TRUE(QDir().mkpath(root));
        for (const auto &[name, content] : c.before) {
            if (content == D)
                ASSERT_TRUE(QDir(root).mkpath(name));
            else
                ASSERT_NO_FATAL_FAILURE(writeFile(root + "/" + name, content));
        }
        const size_t boxesBefore = boxes->boxes().size();
        ASSERT_TRUE(saveButton()->isEnabled());
        ASSERT_TRUE(choose(root + "/" + c.chosen));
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
            EXPECT_FALSE(recorder().isRecording());
            EXPECT_TRUE(saveButton()->isEnabled());
        } else {
            EXPECT_EQ(boxes->boxes().size(), boxesBefore);
            EXPECT_TRUE(recorder().isRecording());
            EXPECT_FALSE(saveButton()->isEnabled());
            closePort();
            ASSERT_NO_FATAL_FAILURE(reopenPort());
        }
    }
    QDir::setCurrent(startDir);
}

TEST_F(LogTest, CancelChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(writeFile(at("mesures.txt"), "old"));
    const auto before = tree(dir.path());
    ASSERT_TRUE(choose(QString()));
    EXPECT_EQ(tree(dir.path()), before);
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_TRUE(saveButton()->isEnabled());
    EXPECT_TRUE(boxes->boxes().empty());
}

TEST_F(LogTest, SaveDialogLeavesNothingInTheUsersConfiguration)
{
    // Qt's dialog would keep its folder history there for the next run.
    const QString config =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/QtProject.conf");
    const QByteArray before = readFileBytes(config);
    ASSERT_TRUE(choose(at("mesures.txt")));
    closePort();
    ASSERT_NO_FATAL_FAILURE(reopenPort());
    ASSERT_TRUE(choose(QString()));
    EXPECT_EQ(readFileBytes(config), before);
}

TEST_F(LogTest, FileThatCannotBeCreatedRefusesToStart)
{
    // A path through a plain file fails for every user, root included.
    ASSERT_NO_FATAL_FAILURE(writeFile(at("plain"), "x"));
    startSampling();
    ASSERT_TRUE(choose(at("plain/mesures.txt")));
    ASSERT_EQ(boxes->boxes().size(), 1u);
    EXPECT_EQ(boxes->boxes()[0].title, QStringLiteral("Erreur 6"));
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Impossible de créer le fichier %1 (le chemin passe par un "
                                                     "fichier qui n'est pas un dossier). L'enregistrement n'a pas "
                                                     "commencé.")
                                          .arg(at("plain/mesures.txt")));
    EXPECT_EQ(boxes->boxes()[0].icon, QMessageBox::NoIcon);
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_TRUE(saveButton()->isEnabled());
    EXPECT_EQ(readFileBytes(at("plain")), QByteArray("x"));
    // Ticks write nothing anywhere.
    ASSERT_NO_FATAL_FAILURE(waitForCompleteMean());
    ASSERT_NO_FATAL_FAILURE(waitForTicks(10));
    EXPECT_EQ(tree(dir.path()), (std::map<QString, QByteArray>{{"plain", "x"}}));
}

TEST_F(LogTest, SecondRecordingIntoALockedFileIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(writeFile(at("mesures.txt"), "held"));
    // Another recording (another open of the file) holds its lock.
    const int other = ::open(QFile::encodeName(at("mesures.txt")).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(choose(at("mesures.txt")));
    ::close(other);
    ASSERT_EQ(boxes->boxes().size(), 1u);
    EXPECT_EQ(boxes->boxes()[0].title, QStringLiteral("Erreur 7"));
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Le fichier %1 est déjà utilisé par un autre enregistrement. "
                                                     "L'enregistrement n'a pas commencé et le fichier n'a pas été "
                                                     "modifié.")
                                          .arg(at("mesures.txt")));
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_TRUE(saveButton()->isEnabled());
    // Neither moved aside nor emptied.
    EXPECT_EQ(tree(dir.path()), (std::map<QString, QByteArray>{{"mesures.txt", "held"}}));
}

TEST_F(LogTest, RecordingHoldsTheLockAndClosingThePortReleasesIt)
{
    startSampling();
    ASSERT_TRUE(choose(at("mesures.txt")));
    EXPECT_FALSE(lockFreeFromOutside(at("mesures.txt")));
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(at("mesures.txt"))).size() >= 1; }, 10000));
    closePort();
    EXPECT_FALSE(recorder().isRecording());
    EXPECT_FALSE(saveButton()->isEnabled());
    // The log's own thread puts the last records on the storage and closes.
    ASSERT_TRUE(waitFor([&] { return !recorder().syncing(); }, 5000));
    EXPECT_FALSE(openInThisProcess(at("mesures.txt")));
    EXPECT_TRUE(lockFreeFromOutside(at("mesures.txt")));
    const QByteArray content = readFileBytes(at("mesures.txt"));
    EXPECT_TRUE(content.endsWith("\r\n"));
    EXPECT_GE(logRecordsOf(content).size(), 1u);
    // Ticks after closing write nothing, once the port is open again too.
    ASSERT_NO_FATAL_FAILURE(reopenPort());
    startSampling();
    ASSERT_NO_FATAL_FAILURE(waitForTicks(10));
    EXPECT_EQ(readFileBytes(at("mesures.txt")), content);
}

TEST_F(LogTest, NextRecordingReopensOnTheLastPathAndBacksUpThePrevious)
{
    startSampling();
    ASSERT_TRUE(choose(at("mesures.txt")));
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(at("mesures.txt"))).size() >= 1; }, 10000));
    closePort();
    const QByteArray first = readFileBytes(at("mesures.txt"));
    ASSERT_NO_FATAL_FAILURE(reopenPort());
    ASSERT_TRUE(saveButton()->isEnabled());
    ASSERT_TRUE(choose(at("mesures.txt")));
    EXPECT_EQ(QDir(lastDialogDirectory).canonicalPath(), QDir(dir.path()).canonicalPath());
    EXPECT_EQ(lastDialogFileName, QStringLiteral("mesures.txt"));
    EXPECT_TRUE(boxes->boxes().empty());
    EXPECT_EQ(readFileBytes(at("mesures.BAK")), first);
    EXPECT_EQ(readFileBytes(at("mesures.txt")), kLogHeader);
}

std::atomic<int> g_flushes{0};
int countedFlush(int fd)
{
    ++g_flushes;
    return syncData(fd);
}

TEST_F(LogTest, TheWindowGoingEndsTheRecordingAndALaterVanishRaisesNothing)
{
    session().setSyncFunction(countedFlush);
    startSampling();
    ASSERT_TRUE(choose(at("mesures.txt")));
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(at("mesures.txt"))).size() >= 1; }, 10000));
    const QByteArray written = readFileBytes(at("mesures.txt"));
    // The window's end closes the recording: its last records go to the
    // storage and the file is let go, the window's end waiting for the
    // storage a bounded time only.
    boxes.reset();
    window.reset();
    EXPECT_TRUE(waitFor([&] { return !openInThisProcess(at("mesures.txt")); }, 5000));
    EXPECT_GT(g_flushes.load(), 0);
    EXPECT_FALSE(openInThisProcess(at("mesures.txt")));
    EXPECT_TRUE(lockFreeFromOutside(at("mesures.txt")));
    EXPECT_EQ(readFileBytes(at("mesures.txt")), written);
    // Nothing watches the file any more: its going raises nothing.
    EXPECT_TRUE(QFile::remove(at("mesures.txt")));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
} // namespace
