// Recording end to end: the simulator on a pseudo-terminal, the port opened
// through the window, "Valider", "Sauvegarde" with the real dialog, the
// sampling tick, and "Fermer Port COM ".
#include "logtesting.h"
#include "platform/system/files.h"
#include "savedialogdriver.h"
#include "simulatorprocess.h"
#include "windowfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Runs whole recordings through the window against a simulated instrument and judges them by the
// file's bytes, the boxes shown and the times measured. Each test starts its own simulator and
// opens the port on it before the save button can be used; records then come from the sampling
// ticks, at most one a second. Stopping has two stages: `recording()` turns false first, and the
// file is flushed and closed on another thread, so checks on the closed file wait for `syncing()`
// to end. The last test swaps in a slow flush and compares its time spans with the simulator's
// request times.
class LogE2ETest : public WindowFixture {
protected:
    // Each simulator is a local of its test body, so it is already gone when this runs.
    void TearDown() override
    {
        WindowFixture::TearDown();
    }
    bool recording() { return recorder().isRecording(); }
    QPushButton *saveButton() { return button("saveButton"); }
    QTimer *samplingTimer() { return control<QTimer>("samplingTimer"); }
    // The driver must exist before the click, because the dialog opens and is answered inside
    // `click()`. True means only that the dialog was seen, not that a recording began, so callers
    // check `recording()` as well.
    bool choose(const QString &path)
    {
        SaveDialogDriver driver(path);
        saveButton()->click();
        return driver.seen();
    }
    // "Valider" with the initial scale: sampling every 0,125 s.
    void startSampling() { button("validateButton")->click(); }
    void closePort() { button("closePortButton")->click(); }
    // Waits for `count` more sampling ticks.
    void waitForTicks(int count)
    {
        // The spy counts from its construction, so earlier ticks do not help. A failed ASSERT
        // leaves only this helper; callers need ASSERT_NO_FATAL_FAILURE to stop too.
        QSignalSpy ticks(samplingTimer(), &QTimer::timeout);
        ASSERT_TRUE(waitFor([&] { return ticks.size() >= count; }, 10000));
    }
};

TEST_F(LogE2ETest, RecordsTheInstrumentUntilThePortCloses)
{
    Simulator sim({QStringLiteral("--temp"), QStringLiteral("21,5")});
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    ASSERT_TRUE(saveButton()->isEnabled());
    ASSERT_TRUE(choose(at("mesures.txt")));
    ASSERT_TRUE(recording());
    EXPECT_FALSE(saveButton()->isEnabled());
    startSampling();
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(at("mesures.txt"))).size() >= 3; }, 10000));
    closePort();
    EXPECT_FALSE(recording());
    // Without this wait the two checks below would race with the thread that still flushes and
    // closes the file.
    ASSERT_TRUE(waitFor([&] { return !recorder().syncing(); }, 5000));
    EXPECT_FALSE(openInThisProcess(at("mesures.txt")));
    EXPECT_TRUE(lockFreeFromOutside(at("mesures.txt")));
    EXPECT_FALSE(samplingTimer()->isActive());
    EXPECT_FALSE(saveButton()->isEnabled());
    const QByteArray content = readFileBytes(at("mesures.txt"));
    EXPECT_TRUE(content.endsWith("\r\n"));
    const auto records = logRecordsOf(content);
    ASSERT_GE(records.size(), 3u);
    // Two decimals are required: "0,72" and "21,50" match, "21,5" does not.
    const QRegularExpression temp(QStringLiteral("^\\d{1,2},\\d\\d$"));
    QByteArray previousTime;
    for (const LogRecord &r : records) {
        EXPECT_TRUE(temp.match(QLatin1String(r.temperature)).hasMatch()) << r.temperature.toStdString();
        // The mean climbs toward the instrument's 21,5 from thirty zeros.
        const double t = QString::fromLatin1(r.temperature).replace(',', '.').toDouble();
        // Averaging zeros with readings of 21,5 cannot leave this range: one reading among thirty
        // gives 21.5 / 30, about 0.72, and thirty give 21.5 itself.
        EXPECT_GE(t, 0.0);
        EXPECT_LE(t, 21.5);
        // Ticks come eight a second, so two records bearing the same time would mean that a second
        // was written twice.
        EXPECT_NE(r.time, previousTime);
        previousTime = r.time;
    }
    // The range check alone would also pass if no reading ever reached the mean.
    EXPECT_NE(records.back().temperature, QByteArray("0,00"));
    EXPECT_TRUE(boxes->boxes().empty());
    // Nothing is written once the port is closed, nor once it is open and
    // sampling again.
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    startSampling();
    // Ten ticks of 0,125 s last 1.25 s, longer than the second between records, so a recording
    // still alive would show in the file.
    ASSERT_NO_FATAL_FAILURE(waitForTicks(10));
    EXPECT_EQ(readFileBytes(at("mesures.txt")), content);
}

TEST_F(LogE2ETest, WriteFailureEndsTheRecordingAndAllowsANewOne)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    ASSERT_TRUE(choose(at("mesures.txt")));
    startSampling();
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(at("mesures.txt"))).size() >= 1; }, 10000));
    // No event loop runs between this read and the new limit, so no tick can add a record and the
    // size stays exact.
    const QByteArray before = readFileBytes(at("mesures.txt"));
    // The file can grow no more: from now on every record fails.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ kills the process. Once it is ignored, a write past the limit fails with
    // EFBIG, which the recorder can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    // Only the soft limit is lowered; with the hard one untouched, the process may raise it again
    // afterwards.
    full.rlim_cur = static_cast<rlim_t>(before.size());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    // The result is kept rather than asserted here, since a failed ASSERT would return with the
    // limit still in force for the whole process.
    const bool stopped = waitFor([&] { return !recording(); }, 5000);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit, so that no write can meet the default action while files still
    // cannot grow.
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(waitFor([&] { return boxes->boxes().size() == 1; }, 5000));
    EXPECT_EQ(boxes->boxes()[0].title, QStringLiteral("Erreur 8"));
    EXPECT_EQ(boxes->boxes()[0].icon, QMessageBox::NoIcon);
    EXPECT_TRUE(boxes->boxes()[0].text.contains(QStringLiteral("taille de fichier maximale atteinte")))
        << boxes->boxes()[0].text.toStdString();
    ASSERT_TRUE(waitFor([&] { return !recorder().syncing(); }, 5000));
    EXPECT_FALSE(openInThisProcess(at("mesures.txt")));
    // The port is still open: a new recording may start.
    EXPECT_TRUE(saveButton()->isEnabled());
    // The failed record left no partial bytes behind.
    EXPECT_EQ(readFileBytes(at("mesures.txt")), before);
    ASSERT_TRUE(choose(at("suite.txt")));
    EXPECT_TRUE(recording());
    // "Valider" is not clicked again: records arriving here show that the sweep outlived the
    // failure.
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(at("suite.txt"))).size() >= 1; }, 10000));
    closePort();
    EXPECT_FALSE(recording());
    EXPECT_EQ(boxes->boxes().size(), 1u);
}
TEST_F(LogE2ETest, RecordingAgainUnderOneNameKeepsEveryRecording)
{
    // Close, open, "Valider" and "Sauvegarde" under the same name, four times.
    Simulator sim({QStringLiteral("--temp"), QStringLiteral("21,5")});
    std::vector<QByteArray> recordings;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
        startSampling();
        ASSERT_TRUE(choose(at("essai.txt")));
        ASSERT_TRUE(recording());
        ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(at("essai.txt"))).size() >= 2; }, 10000));
        closePort();
        ASSERT_FALSE(recording());
        // No wait for `syncing()` is needed: a flush moves bytes to the storage but does not
        // change what a read returns.
        recordings.push_back(readFileBytes(at("essai.txt")));
    }
    EXPECT_TRUE(boxes->boxes().empty());
    // Each recording whole under its own name: the newest under the chosen
    // name, the one before under .BAK, older ones numbered in the order made.
    EXPECT_EQ(readFileBytes(at("essai.txt")), recordings[3]);
    EXPECT_EQ(readFileBytes(at("essai.BAK")), recordings[2]);
    // With recordings 0 to 3: the third start moves 0 from .BAK to .1.BAK and puts 1 in .BAK; the
    // fourth moves 1 to .2.BAK and puts 2 in .BAK. The numbers thus rise with age order, while
    // .BAK is newer than any of them.
    EXPECT_EQ(readFileBytes(at("essai.1.BAK")), recordings[0]);
    EXPECT_EQ(readFileBytes(at("essai.2.BAK")), recordings[1]);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 4);
    for (const QByteArray &r : recordings)
        EXPECT_GE(logRecordsOf(r).size(), 2u);
    // Four different recordings: their records do not repeat one another.
    for (size_t i = 1; i < recordings.size(); ++i)
        EXPECT_NE(logRecordsOf(recordings[i]).front().time, logRecordsOf(recordings[i - 1]).front().time);
}

TEST_F(LogE2ETest, VanishedLogStopsTheRecordingWithOneBoxAndAcquisitionGoesOn)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    startSampling();
    int ticks = 0;
    QObject::connect(samplingTimer(), &QTimer::timeout, window.get(), [&] { ++ticks; });
    struct Case {
        const char *name;
        const char *folder;
        std::function<void(const QString &path)> act;
        const char *says; // what the box tells happened
        QString keptAt;   // where the written records remain, if anywhere
    };
    // The third case never touches the file's own name, only its folder's, so the loss must be
    // noticed through the path as a whole.
    const std::vector<Case> cases = {
        {"deleted", "a", [](const QString &p) { QFile::remove(p); }, "supprimé", QString()},
        {"renamed", "b", [](const QString &p) { QFile::rename(p, p + ".old"); }, "renommé ou déplacé",
         at("b/mesures.txt.old")},
        {"folder renamed", "c", [this](const QString &) { QDir(dir.path()).rename("c", "c2"); }, "renommé ou déplacé",
         at("c2/mesures.txt")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps the file left by one out of the next one's backups.
        ASSERT_TRUE(QDir(dir.path()).mkdir(c.folder));
        const QString path = dir.path() + "/" + c.folder + "/mesures.txt";
        const size_t boxesBefore = boxes->boxes().size();
        ASSERT_TRUE(choose(path));
        ASSERT_TRUE(recording());
        ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(path)).size() >= 2; }, 10000));
        const QByteArray before = readFileBytes(path);
        QElapsedTimer clock;
        qint64 shownAfterMs = -1;
        // The time is taken as the box appears, so the polling of `waitFor` below does not add to
        // it.
        boxes->onBox = [&](QMessageBox *) { shownAfterMs = clock.elapsed(); };
        clock.start();
        c.act(path);
        ASSERT_TRUE(waitFor([&] { return boxes->boxes().size() > boxesBefore; }, 5000));
        std::printf("%s: box after %lld ms\n", c.name, static_cast<long long>(shownAfterMs));
        EXPECT_LE(shownAfterMs, 2000);
        const SeenBox &b = boxes->boxes().back();
        EXPECT_EQ(b.title, QStringLiteral("Erreur 8"));
        EXPECT_EQ(b.icon, QMessageBox::NoIcon);
        EXPECT_TRUE(b.text.contains(path)) << b.text.toStdString();
        EXPECT_TRUE(b.text.contains(QString::fromUtf8(c.says))) << b.text.toStdString();
        EXPECT_TRUE(b.text.contains(QStringLiteral("l'enregistrement est arrêté"))) << b.text.toStdString();
        if (!c.keptAt.isEmpty()) {
            EXPECT_TRUE(b.text.contains(c.keptAt)) << b.text.toStdString();
        }
        EXPECT_FALSE(recording());
        EXPECT_TRUE(saveButton()->isEnabled());
        // Acquisition goes on: requests, the sweep.
        EXPECT_TRUE(link().isOpen());
        EXPECT_TRUE(session().sweep().isRunning());
        const size_t requests = sim.requestTimesNs().size();
        const int ticksAtStop = ticks;
        // Twelve ticks last 1.5 s, enough for another record or a second box to turn up before the
        // checks below.
        EXPECT_TRUE(
            waitFor([&] { return sim.requestTimesNs().size() >= requests + 20 && ticks >= ticksAtStop + 12; }, 10000));
        EXPECT_EQ(boxes->boxes().size(), boxesBefore + 1);
        if (!c.keptAt.isEmpty()) {
            // The moved file holds every record, whole, and no more come.
            const QByteArray kept = readFileBytes(c.keptAt);
            // A prefix, not equality: a tick may still have added a record between the read and
            // the stop.
            EXPECT_TRUE(kept.startsWith(before));
            EXPECT_GE(logRecordsOf(kept).size(), 2u);
            EXPECT_TRUE(kept.endsWith("\r\n"));
            ASSERT_TRUE(waitFor([&] { return !recorder().syncing(); }, 5000));
            EXPECT_FALSE(openInThisProcess(c.keptAt));
            EXPECT_EQ(readFileBytes(c.keptAt), kept);
        }
        // Stopping must not create the file anew under its old path.
        EXPECT_FALSE(QFile::exists(path));
    }
}

// A storage that takes half a second for each flush.
struct FlushSpan {
    // Both come from `monotonicNs()` and are compared directly with the simulator's request times.
    qint64 startNs, endNs;
    qint64 size; // the file's size when the flush began; -1 for a folder
};
// Guards `g_flushes`, filled on the log's thread and read on the test's.
std::mutex g_flushesMutex;
std::vector<FlushSpan> g_flushes;

qint64 monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The size is taken before the sleep, so a record written during it is credited to a later flush
// only. The lock is taken after the sleep, or `fileFlushes()` would stall the test's event loop
// for half a second. The real flush's result is passed on.
int slowFlush(int fd)
{
    FlushSpan span{monotonicNs(), 0, -1};
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        span.size = st.st_size;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int rc = syncData(fd);
    span.endNs = monotonicNs();
    const std::lock_guard<std::mutex> lock(g_flushesMutex);
    g_flushes.push_back(span);
    return rc;
}

// Returns a copy, so the caller can go through it while flushes continue. An empty file has size 0
// and is kept; folders, at -1, are dropped.
std::vector<FlushSpan> fileFlushes()
{
    const std::lock_guard<std::mutex> lock(g_flushesMutex);
    std::vector<FlushSpan> out;
    for (const FlushSpan &f : g_flushes)
        if (f.size >= 0)
            out.push_back(f);
    return out;
}

TEST_F(LogE2ETest, SlowStorageNeverHoldsUpThePollingAndRecordsReachIt)
{
    {
        const std::lock_guard<std::mutex> lock(g_flushesMutex);
        g_flushes.clear();
    }
    // Set before the recording starts, so that its first flush is already slow and noted.
    session().setSyncFunction(slowFlush);
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
    startSampling();
    ASSERT_TRUE(choose(at("mesures.txt")));
    // When each record was written: the file's size after each tick.
    struct Written {
        qint64 ns, size;
    };
    std::vector<Written> written;
    // Connected after the sweep's own handler, so it sees the tick's record.
    QObject::connect(samplingTimer(), &QTimer::timeout, window.get(), [&] {
        const qint64 size = QFileInfo(at("mesures.txt")).size();
        // Most ticks write nothing; only a changed size marks a new record.
        if (written.empty() || written.back().size != size)
            written.push_back({monotonicNs(), size});
    });
    ASSERT_TRUE(waitFor([] { return fileFlushes().size() >= 6; }, 20000));
    closePort();
    ASSERT_TRUE(waitFor([&] { return !recorder().syncing(); }, 5000));
    const std::vector<FlushSpan> flushes = fileFlushes();

    // The polling, over the flushes: not one request waited for one.
    const qint64 from = flushes.front().startNs, to = flushes[flushes.size() - 2].endNs;
    // The span ends with the last flush but one, as the final flush may run after the port closes
    // and polling stops.
    std::vector<qint64> t;
    for (qint64 ns : sim.requestTimesNs())
        if (ns >= from && ns <= to)
            t.push_back(ns);
    // At least five flushes of 0.5 s make 2.5 s, and at 40 ms a request that gives about 62.
    ASSERT_GE(t.size(), 60u);
    std::vector<double> gapsMs;
    for (size_t i = 1; i < t.size(); ++i)
        gapsMs.push_back((t[i] - t[i - 1]) / 1e6);
    std::sort(gapsMs.begin(), gapsMs.end());
    const double median = gapsMs[gapsMs.size() / 2];
    // With few gaps this is the maximum: for 62, 62 * 99 / 100 is 61, the last index. It is
    // printed, not checked.
    const double p99 = gapsMs[std::min(gapsMs.size() - 1, gapsMs.size() * 99 / 100)];
    std::printf("polling during slow flushes: %zu gaps, median %.2f ms, p99 %.2f ms, max %.2f ms\n", gapsMs.size(),
                median, p99, gapsMs.back());
    EXPECT_GE(median, 25.0);
    EXPECT_LE(median, 40.0);
    // A request held for a whole flush would leave a gap of at least 500 ms.
    EXPECT_LT(gapsMs.back(), 500.0) << "a request waited for a flush";
    // Requests went out while a flush was in progress.
    int during = 0;
    for (const FlushSpan &f : flushes)
        during += static_cast<int>(
            std::count_if(t.begin(), t.end(), [&](qint64 ns) { return ns > f.startNs && ns < f.endNs; }));
    // A 500 ms flush has room for about 12 requests at 40 ms; 8 leaves a margin. The last flush is
    // left out, as `t` stops before it.
    EXPECT_GE(during, static_cast<int>(flushes.size() - 1) * 8);

    // Every record reached the storage within 2 s of being written.
    ASSERT_GE(written.size(), 4u);
    double worstMs = 0;
    for (const Written &w : written) {
        // Finds the first flush sure to include the record. If the file reaches 90 bytes at 1.0 s,
        // a flush begun at 0.8 s does not count; one begun at 1.3 s with 90 bytes and ended at 1.8
        // s gives 800 ms.
        const auto done = std::find_if(flushes.begin(), flushes.end(),
                                       [&](const FlushSpan &f) { return f.startNs >= w.ns && f.size >= w.size; });
        if (done == flushes.end()) {
            ADD_FAILURE() << "a record of size " << w.size << " never reached the storage";
            // ADD_FAILURE does not leave the test, and `done` must not be dereferenced at the end
            // of the list.
            continue;
        }
        worstMs = std::max(worstMs, (done->endNs - w.ns) / 1e6);
    }
    std::printf("records on the storage at the latest %.0f ms after being written\n", worstMs);
    EXPECT_LE(worstMs, 2000.0);
}
} // namespace
