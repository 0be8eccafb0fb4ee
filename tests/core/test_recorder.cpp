// The recorder without a window: the header, the record step at the sampling
// ticks (one record a second, only what was measured), the start and its
// refusals with what they leave on disk, a write that fails, a log that
// vanishes, and the log's own thread at the program's end.
#include "core/recorder.h"
#include "messages/messages.h"
#include "eventwait.h"
#include "logtesting.h"
#include "testchild.h"
#include "platform/system/files.h"
#include "platform/text/regional.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// A start as the user hears of it: the message of a refused one, none when
// the recording started.
std::optional<MessageText> refusalOf(Recorder &r, const QString &path)
{
    const std::optional<LogStart> refused = r.start(path);
    if (!refused)
        return std::nullopt;
    return logStartRefusalText(path, *refused);
}

// A recording's end by itself, as the user hears of it.
MessageText stopText(const QList<QVariant> &signalArguments)
{
    return recordingStopText(signalArguments.at(0).value<RecordingStop>());
}

// The region of the records most tests read: a decimal comma, the day first,
// a 24-hour clock.
const RegionalSettings kRegion = RegionalSettings::frenchLike();

// A recorder writing in kRegion.
class CommaRecorder : public Recorder {
public:
    CommaRecorder() { setRegion(kRegion); }
};

QByteArray timeTextNow(const RegionalSettings &region = kRegion) { return currentTimeText(region).toLatin1(); }

// The file-size limit of this process lowered for a while: a write past it
// fails as on a full disk. Only the soft limit moves, so it can come back.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(bytes);
        set_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    bool isSet() const { return set_; }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
    bool set_ = false;
};

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString at(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }

    // A reading, then a sampling tick in a second after the last one's: each
    // call may write a record. The recorder reads the same clock.
    void sampleInANewSecond(Recorder &r, double mean)
    {
        ASSERT_TRUE(waitFor([this] { return std::time(nullptr) > lastTick_; }, 3000));
        r.takeMean(mean, true);
        r.sample();
        lastTick_ = std::time(nullptr);
    }
    // Waits until the clock has left the second of the last tick.
    void waitForANewSecond()
    {
        ASSERT_TRUE(waitFor([this] { return std::time(nullptr) > lastTick_; }, 3000));
    }
    void sampleNow(Recorder &r)
    {
        r.sample();
        lastTick_ = std::time(nullptr);
    }

    QTemporaryDir dir;
    std::time_t lastTick_ = 0;
};

TEST_F(RecorderTest, NewFileHoldsExactlyTheHeaderUntilTheFirstTick)
{
    EXPECT_EQ(Recorder::header(), kLogHeader);
    // The third heading is 16 single bytes, with é and ° as 0xE9 and 0xB0.
    const QByteArray heading = Recorder::header().split('\n')[3].split('\t')[2];
    EXPECT_EQ(heading, QByteArray("Temp\xE9rature (\xB0"
                                  "C)\r"));
    EXPECT_EQ(heading.size() - 1, 16);

    CommaRecorder r;
    EXPECT_FALSE(r.isRecording());
    EXPECT_TRUE(r.path().isEmpty());
    const std::optional<MessageText> refusal = refusalOf(r, at("mesures.txt"));
    ASSERT_FALSE(refusal) << refusal->text.toStdString();
    EXPECT_TRUE(r.isRecording());
    EXPECT_EQ(r.path(), at("mesures.txt"));
    EXPECT_TRUE(openInThisProcess(at("mesures.txt")));
    // Readings alone write nothing: only a sampling tick does.
    for (int i = 0; i < 40; ++i)
        r.takeMean(21.5, i >= 29);
    EXPECT_EQ(readFileBytes(at("mesures.txt")), kLogHeader);
    // Nothing moved aside, nothing else made.
    EXPECT_EQ(tree(dir.path()).size(), 1u);
    sampleNow(r);
    EXPECT_EQ(logRecordsOf(readFileBytes(at("mesures.txt"))).size(), 1u);
}

TEST_F(RecorderTest, RecordsFollowTheRegion)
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
        // Each row is the first recording of a fresh recorder.
        Recorder r;
        r.setRegion(c.region);
        const QString path = at(QStringLiteral("r%1.txt").arg(n++));
        ASSERT_FALSE(r.start(path));
        r.takeMean(c.temperature, true);
        const QDate dateBefore = QDate::currentDate();
        const QByteArray timeBefore = timeTextNow(c.region);
        r.sample();
        const QByteArray timeAfter = timeTextNow(c.region);
        const QDate dateAfter = QDate::currentDate();
        r.stop();
        const auto records = logRecordsOf(readFileBytes(path));
        ASSERT_EQ(records.size(), 1u);
        const LogRecord &rec = records[0];
        EXPECT_TRUE(rec.date == dateBefore.toString(QLatin1String(c.dateFormat)).toLatin1()
                    || rec.date == dateAfter.toString(QLatin1String(c.dateFormat)).toLatin1())
            << rec.date.toStdString();
        EXPECT_TRUE(QRegularExpression(QLatin1String(c.timePattern)).match(QLatin1String(rec.time)).hasMatch())
            << rec.time.toStdString();
        // The time of the tick that wrote it.
        EXPECT_TRUE(rec.time == timeBefore || rec.time == timeAfter) << rec.time.toStdString();
        EXPECT_EQ(rec.temperature, QByteArray(c.temperatureText));
    }
}

// A locale change while recording: the records already written stay as they
// are, the next one is in the new region.
TEST_F(RecorderTest, ARegionSetWhileRecordingTakesEffectAtTheNextRecord)
{
    CommaRecorder r;
    ASSERT_FALSE(r.start(at("mesures.txt")));
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.5));
    r.setRegion(RegionalSettings::englishLike());
    EXPECT_EQ(r.region().decimalSeparator, QLatin1Char('.'));
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 22.25));
    r.stop();
    const auto records = logRecordsOf(readFileBytes(at("mesures.txt")));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].temperature, QByteArray("21,50"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d$"))
                    .match(QLatin1String(records[0].time))
                    .hasMatch())
        << records[0].time.toStdString();
    EXPECT_EQ(records[1].temperature, QByteArray("22.25"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(0[1-9]|1[0-2]):[0-5]\\d:[0-5]\\d (AM|PM)$"))
                    .match(QLatin1String(records[1].time))
                    .hasMatch())
        << records[1].time.toStdString();
}

TEST_F(RecorderTest, FirstTickOfFirstRecordingWritesAtOnce)
{
    CommaRecorder r;
    r.takeMean(20.0, true);
    ASSERT_FALSE(r.start(at("mesures.txt")));
    const QByteArray before = timeTextNow();
    r.sample();
    const QByteArray after = timeTextNow();
    const auto records = logRecordsOf(readFileBytes(at("mesures.txt")));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].time == before || records[0].time == after);
    EXPECT_EQ(records[0].temperature, QByteArray("20,00"));
}

TEST_F(RecorderTest, RecordsOnlyWhatWasMeasured)
{
    struct Case {
        const char *name;
        // What came before the recording's first tick.
        std::function<void(Recorder &)> before;
        int records;
    };
    const std::vector<Case> cases = {
        {"a reading since the last record", [](Recorder &r) { r.takeMean(20.0, true); }, 1},
        {"silence since the last record",
         [this](Recorder &r) {
             // The last reading went into a record of an earlier recording.
             r.takeMean(20.0, true);
             ASSERT_FALSE(r.start(at("earlier.txt")));
             sampleNow(r);
             ASSERT_EQ(logRecordsOf(readFileBytes(at("earlier.txt"))).size(), 1u);
             r.stop();
             waitForANewSecond();
         },
         0},
        {"mean still holding initial zeros",
         [](Recorder &r) {
             for (int i = 1; i <= 29; ++i)
                 r.takeMean(20.0 * i / 30, false);
         },
         0},
        {"nothing measured yet", [](Recorder &) {}, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommaRecorder r;
        ASSERT_NO_FATAL_FAILURE(c.before(r));
        const QString path = at(QStringLiteral("m%1.txt").arg(n++));
        ASSERT_FALSE(r.start(path));
        sampleNow(r);
        EXPECT_EQ(static_cast<int>(logRecordsOf(readFileBytes(path)).size()), c.records);
        // A new second without a reading since: still no further record.
        ASSERT_NO_FATAL_FAILURE(waitForANewSecond());
        sampleNow(r);
        EXPECT_EQ(static_cast<int>(logRecordsOf(readFileBytes(path)).size()), c.records)
            << "the record did not take the reading";
    }
}

TEST_F(RecorderTest, SilenceLeavesAGapAndTheNextReadingIsRecorded)
{
    CommaRecorder r;
    ASSERT_FALSE(r.start(at("mesures.txt")));
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.0));
    const std::time_t first = lastTick_;
    ASSERT_NO_FATAL_FAILURE(waitForANewSecond());
    sampleNow(r); // no reading: no record
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 22.5));
    const auto records = logRecordsOf(readFileBytes(at("mesures.txt")));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].temperature, QByteArray("21,00"));
    EXPECT_EQ(records[1].temperature, QByteArray("22,50"));
    // The silent second is missing, not filled with the held value.
    const QTime t0 = QTime::fromString(QLatin1String(records[0].time), QStringLiteral("HH:mm:ss"));
    const QTime t1 = QTime::fromString(QLatin1String(records[1].time), QStringLiteral("HH:mm:ss"));
    ASSERT_TRUE(t0.isValid() && t1.isValid());
    EXPECT_GE((t0.secsTo(t1) + 86400) % 86400, 2) << "first tick at " << first;
}

// One sampling tick as the test saw it: the clock's second just before and
// just after, and the records in the file after it.
struct Tick {
    QByteArray before, after;
    size_t records;
};

// Runs sampling ticks every intervalMs, a reading before each, until done()
// says so from the ticks seen.
std::vector<Tick> runTicks(Recorder &r, const QString &path, int intervalMs,
                           const std::function<bool(const std::vector<Tick> &)> &done)
{
    std::vector<Tick> ticks;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        r.takeMean(23.5, true);
        const QByteArray before = timeTextNow();
        r.sample();
        const QByteArray after = timeTextNow();
        ticks.push_back({before, after, logRecordsOf(readFileBytes(path)).size()});
    });
    timer.start(intervalMs);
    EXPECT_TRUE(waitFor([&] { return done(ticks); }, 20000));
    timer.stop();
    return ticks;
}

TEST_F(RecorderTest, OneRecordPerSecondAtFastSampling)
{
    CommaRecorder r;
    ASSERT_FALSE(r.start(at("mesures.txt")));
    auto secondsSeen = [](const std::vector<Tick> &ticks) {
        std::vector<QByteArray> s;
        for (const Tick &t : ticks)
            for (const QByteArray &x : {t.before, t.after})
                if (s.empty() || s.back() != x)
                    s.push_back(x);
        return s;
    };
    const std::vector<Tick> ticks =
        runTicks(r, at("mesures.txt"), 125, [&](const std::vector<Tick> &t) { return secondsSeen(t).size() >= 5; });
    const auto records = logRecordsOf(readFileBytes(at("mesures.txt")));
    ASSERT_FALSE(ticks.empty());
    // The first tick of the recording wrote the first record.
    EXPECT_EQ(ticks.front().records, 1u);
    size_t previous = 0;
    for (const Tick &t : ticks) {
        SCOPED_TRACE(t.before.toStdString());
        // At most one record per tick, in the tick's second.
        ASSERT_LE(t.records, previous + 1);
        if (t.records == previous + 1) {
            const QByteArray &time = records[t.records - 1].time;
            EXPECT_TRUE(time == t.before || time == t.after) << time.toStdString();
        }
        // The first tick of each second writes its record.
        if (t.before == t.after) {
            EXPECT_TRUE(std::any_of(records.begin(), records.begin() + static_cast<long>(t.records),
                                    [&](const LogRecord &rec) { return rec.time == t.before; }))
                << "no record for a second a tick saw";
        }
        previous = t.records;
    }
    // Never two records in one second.
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_NE(records[i].time, records[i - 1].time);
    for (const LogRecord &rec : records)
        EXPECT_EQ(rec.temperature, QByteArray("23,50"));
    EXPECT_LE(records.size(), secondsSeen(ticks).size());
    EXPECT_GE(ticks.size(), 2 * records.size()) << "too few ticks to show the one-per-second rule";
}

TEST_F(RecorderTest, OneRecordPerTickAtLongInterval)
{
    CommaRecorder r;
    ASSERT_FALSE(r.start(at("mesures.txt")));
    const std::vector<Tick> ticks =
        runTicks(r, at("mesures.txt"), 1100, [](const std::vector<Tick> &t) { return t.size() >= 3; });
    const auto records = logRecordsOf(readFileBytes(at("mesures.txt")));
    ASSERT_EQ(records.size(), ticks.size());
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].records, i + 1);
        EXPECT_TRUE(records[i].time == ticks[i].before || records[i].time == ticks[i].after)
            << records[i].time.toStdString();
    }
}

TEST_F(RecorderTest, RecordingHoldsTheLockAndStoppingReleasesIt)
{
    CommaRecorder r;
    ASSERT_FALSE(r.start(at("mesures.txt")));
    EXPECT_FALSE(lockFreeFromOutside(at("mesures.txt")));
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
    r.stop();
    EXPECT_FALSE(r.isRecording());
    EXPECT_TRUE(r.path().isEmpty());
    // The log's own thread puts the last records on the storage and closes.
    ASSERT_TRUE(waitFor([&] { return !r.syncing(); }, 5000));
    EXPECT_FALSE(openInThisProcess(at("mesures.txt")));
    EXPECT_TRUE(lockFreeFromOutside(at("mesures.txt")));
    const QByteArray content = readFileBytes(at("mesures.txt"));
    EXPECT_TRUE(content.endsWith("\r\n"));
    EXPECT_EQ(logRecordsOf(content).size(), 1u);
    // Ticks after the end write nothing; a second stop is harmless.
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
    r.stop();
    EXPECT_EQ(readFileBytes(at("mesures.txt")), content);
}

// A storage that answers at once and notes each sync of a file: which file
// (its inode) and its size then. One per recorder, told apart by N.
template <int N> struct NotedSyncs {
    struct Sync {
        ino_t inode;
        qint64 size;
    };
    static inline std::mutex m;
    static inline std::vector<Sync> seen;
    static int sync(int fd)
    {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const std::lock_guard<std::mutex> lock(m);
            seen.push_back({st.st_ino, static_cast<qint64>(st.st_size)});
        }
        return 0;
    }
    static std::vector<Sync> all()
    {
        const std::lock_guard<std::mutex> lock(m);
        return seen;
    }
    static void clear()
    {
        const std::lock_guard<std::mutex> lock(m);
        seen.clear();
    }
};

ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(RecorderTest, TheRecordersEndEndsTheRecording)
{
    using Storage = NotedSyncs<0>;
    Storage::clear();
    auto r = std::make_unique<CommaRecorder>();
    r->setSyncFunction(Storage::sync);
    ASSERT_FALSE(r->start(at("mesures.txt")));
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(*r, 21.47));
    const QByteArray written = readFileBytes(at("mesures.txt"));
    const ino_t inode = inodeOf(at("mesures.txt"));
    r.reset();
    // Its end waited for its thread: the last records were put on the
    // storage and the file is closed, with nothing left to do.
    EXPECT_FALSE(openInThisProcess(at("mesures.txt")));
    EXPECT_TRUE(lockFreeFromOutside(at("mesures.txt")));
    const std::vector<Storage::Sync> syncs = Storage::all();
    ASSERT_FALSE(syncs.empty());
    EXPECT_EQ(syncs.back().inode, inode);
    EXPECT_EQ(syncs.back().size, written.size());
    EXPECT_EQ(readFileBytes(at("mesures.txt")), written);
    EXPECT_EQ(logRecordsOf(written).size(), 1u);
}

TEST_F(RecorderTest, TwoRecordersKeepTheirOwnLogsAndStorages)
{
    using StorageA = NotedSyncs<1>;
    using StorageB = NotedSyncs<2>;
    StorageA::clear();
    StorageB::clear();
    CommaRecorder a, b;
    a.setSyncFunction(StorageA::sync);
    b.setSyncFunction(StorageB::sync);
    ASSERT_FALSE(a.start(at("a.txt")));
    // Starting the second leaves the first's file alone.
    ASSERT_FALSE(b.start(at("b.txt")));
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(a, 21.47));
        b.takeMean(22.5, true);
        sampleNow(b);
    }
    ASSERT_TRUE(a.isRecording());
    ASSERT_TRUE(b.isRecording());
    const QByteArray writtenA = readFileBytes(at("a.txt")), writtenB = readFileBytes(at("b.txt"));
    ASSERT_EQ(logRecordsOf(writtenA).size(), 2u);
    ASSERT_EQ(logRecordsOf(writtenB).size(), 2u);
    EXPECT_FALSE(lockFreeFromOutside(at("a.txt")));
    EXPECT_FALSE(lockFreeFromOutside(at("b.txt")));
    // Each file's records reach the storage through its own recorder's way.
    const ino_t inodeA = inodeOf(at("a.txt")), inodeB = inodeOf(at("b.txt"));
    auto reached = [](const auto &syncs, qint64 size) {
        return std::any_of(syncs.begin(), syncs.end(), [&](const auto &s) { return s.size == size; });
    };
    ASSERT_TRUE(waitFor([&] { return reached(StorageA::all(), writtenA.size()); }, 5000));
    ASSERT_TRUE(waitFor([&] { return reached(StorageB::all(), writtenB.size()); }, 5000));
    for (const StorageA::Sync &s : StorageA::all())
        EXPECT_EQ(s.inode, inodeA);
    for (const StorageB::Sync &s : StorageB::all())
        EXPECT_EQ(s.inode, inodeB);
    // One ending leaves the other recording.
    a.stop();
    ASSERT_TRUE(waitFor([&] { return !a.syncing(); }, 5000));
    EXPECT_FALSE(openInThisProcess(at("a.txt")));
    EXPECT_TRUE(b.isRecording());
    EXPECT_TRUE(b.syncing());
    EXPECT_TRUE(openInThisProcess(at("b.txt")));
    EXPECT_FALSE(lockFreeFromOutside(at("b.txt")));
    b.takeMean(22.5, true);
    ASSERT_NO_FATAL_FAILURE(waitForANewSecond());
    sampleNow(b);
    EXPECT_EQ(logRecordsOf(readFileBytes(at("b.txt"))).size(), 3u);
    EXPECT_EQ(readFileBytes(at("a.txt")), writtenA);
}

TEST_F(RecorderTest, NextRecordingOnTheSamePathBacksUpThePrevious)
{
    CommaRecorder r;
    ASSERT_FALSE(r.start(at("mesures.txt")));
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
    r.stop();
    const QByteArray first = readFileBytes(at("mesures.txt"));
    ASSERT_TRUE(waitFor([&] { return !r.syncing(); }, 5000));
    const std::optional<MessageText> refusal = refusalOf(r, at("mesures.txt"));
    ASSERT_FALSE(refusal) << refusal->text.toStdString();
    EXPECT_EQ(tree(dir.path()), (std::map<QString, QByteArray>{{"mesures.txt", kLogHeader}, {"mesures.BAK", first}}));
    // Starting again while recording changes nothing.
    EXPECT_FALSE(r.start(at("autre.txt")));
    EXPECT_EQ(r.path(), at("mesures.txt"));
    EXPECT_FALSE(QFile::exists(at("autre.txt")));
}

// Each way a start can fail on a real file system: its box's caption and
// exact text, and every file as it was.
TEST_F(RecorderTest, RefusedStartSaysWhyAndLeavesEveryFile)
{
    const QByteArray D = "<dir>";
    const QString n250(250, QLatin1Char('n'));    // n250.BAK fits in a name, n250.1.BAK does not
    const QString tooLong(253, QLatin1Char('m')); // its backup name would exceed 255 bytes
    const QString notStarted = QStringLiteral(" L'enregistrement n'a pas commencé.");
    const QString untouched = QStringLiteral(" L'enregistrement n'a pas commencé et le fichier n'a pas été modifié.");
    const QString noneChanged = QStringLiteral(" L'enregistrement n'a pas commencé et aucun fichier n'a été modifié.");
    struct Case {
        const char *name;
        QString chosen;
        std::map<QString, QByteArray> files; // before, and after as well
        const char *caption;
        // The text, with %1 for the chosen path and %2 for the folder.
        QString text;
        // Made before the start, beyond the files: false on failure; a
        // descriptor to hold during the start goes to `held`.
        std::function<bool(const QString &chosen, int &held)> prepare = {};
    };
    const std::vector<Case> cases = {
        {"not a regular file",
         "tube",
         {},
         "Erreur 5",
         "%1 n'est pas un fichier ordinaire : choisissez un autre nom." + notStarted,
         [](const QString &p, int &) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
        {"file is its own backup name",
         "mesures.BAK",
         {{"mesures.BAK", "old"}},
         "Erreur 5",
         "Le fichier %1 porte déjà le nom de sa copie de sauvegarde : choisissez un autre nom." + untouched},
        {"held by another recording",
         "mesures.txt",
         {{"mesures.txt", "held"}},
         "Erreur 7",
         "Le fichier %1 est déjà utilisé par un autre enregistrement." + untouched,
         [](const QString &p, int &held) {
             // Another recording (another open of the file) holds its lock.
             held = ::open(QFile::encodeName(p).constData(), O_RDWR | O_CLOEXEC);
             return held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0;
         }},
        {"older backup cannot move aside",
         n250 + ".txt",
         {{n250 + ".txt", "old"}, {n250 + ".BAK", "older"}},
         "Erreur 5",
         "Impossible de mettre de côté la copie de sauvegarde précédente %2/" + n250 + ".BAK sous le nom %2/" + n250
             + ".1.BAK (nom trop long) : elle aurait été remplacée." + noneChanged},
        {"backup name taken by a folder",
         "mesures.txt",
         {{"mesures.txt", "old"}, {"mesures.BAK", D}},
         "Erreur 5",
         "Impossible de renommer le fichier existant %1 en %2/mesures.BAK (un dossier porte ce nom)." + noneChanged},
        {"backup name too long",
         tooLong,
         {{tooLong, "old"}},
         "Erreur 5",
         "Impossible de renommer le fichier existant %1 en %2/" + tooLong + ".BAK (nom trop long)." + noneChanged},
        {"path through a plain file",
         "plain/mesures.txt",
         {{"plain", "x"}},
         "Erreur 6",
         "Impossible de créer le fichier %1 (le chemin passe par un fichier qui n'est pas un dossier)." + notStarted},
        {"missing folder",
         "absent/mesures.txt",
         {},
         "Erreur 6",
         "Impossible de créer le fichier %1 (dossier introuvable)." + notStarted},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = at(QString::number(n++));
        ASSERT_TRUE(QDir().mkpath(root));
        for (const auto &[name, content] : c.files) {
            if (content == D)
                ASSERT_TRUE(QDir(root).mkpath(name));
            else
                ASSERT_NO_FATAL_FAILURE(writeFile(root + "/" + name, content));
        }
        const QString path = root + "/" + c.chosen;
        int held = -1;
        const bool prepared = !c.prepare || c.prepare(path, held);
        if (!prepared && held >= 0)
            ::close(held);
        ASSERT_TRUE(prepared);
        const auto before = tree(root);
        CommaRecorder r;
        const std::optional<MessageText> refusal = refusalOf(r, path);
        if (held >= 0)
            ::close(held);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->caption, QLatin1String(c.caption));
        EXPECT_EQ(refusal->text, QString(c.text).replace("%1", path).replace("%2", root));
        EXPECT_FALSE(r.isRecording());
        EXPECT_TRUE(r.path().isEmpty());
        EXPECT_EQ(tree(root), before);
        // Ticks write nothing anywhere.
        r.takeMean(20.0, true);
        r.sample();
        EXPECT_EQ(tree(root), before);
    }
}

// The message for each outcome of a failed start, including what the undoing
// could not put back, which the file systems of the tests cannot produce.
TEST(LogStartRefusalText, NamesTheFailedStepAndWhatWasLeft)
{
    const QString p = QStringLiteral("/d/essai.txt");
    auto outcome = [](LogStartStep step, int error, QString backup, QString older, QString fileLeftAt = {},
                      QString olderLeftAt = {}, int undoError = 0, bool locked = false) {
        LogStart s;
        s.step = step;
        s.error = error;
        s.locked = locked;
        s.backup = backup;
        s.olderBackup = older;
        s.fileLeftAt = fileLeftAt;
        s.olderLeftAt = olderLeftAt;
        s.undoError = undoError;
        return s;
    };
    struct Case {
        const char *name;
        LogStart outcome;
        const char *caption;
        QString text;
    };
    const std::vector<Case> cases = {
        {"open existing", outcome(LogStartStep::OpenExisting, EACCES, {}, {}), "Erreur 6",
         "Impossible d'ouvrir le fichier existant /d/essai.txt (accès refusé). L'enregistrement n'a pas commencé et "
         "le fichier n'a pas été modifié."},
        {"backup, the older backup left under its number",
         outcome(LogStartStep::Backup, EPERM, "/d/essai.BAK", "/d/essai.3.BAK", {}, "/d/essai.3.BAK", EEXIST),
         "Erreur 5",
         "Impossible de renommer le fichier existant /d/essai.txt en /d/essai.BAK (accès refusé). L'enregistrement "
         "n'a pas commencé. La copie de sauvegarde précédente a été renommée en /d/essai.3.BAK et n'a pas pu "
         "reprendre son nom."},
        {"create, the existing file put back", outcome(LogStartStep::Create, ENOSPC, "/d/essai.BAK", {}), "Erreur 6",
         "Impossible de créer le fichier /d/essai.txt (disque plein). L'enregistrement n'a pas commencé. Le fichier "
         "existant n'a pas été modifié."},
        {"create, another recording took the name",
         outcome(LogStartStep::Create, EWOULDBLOCK, "/d/essai.BAK", {}, {}, {}, 0, true), "Erreur 7",
         "Le fichier /d/essai.txt est déjà utilisé par un autre enregistrement. L'enregistrement n'a pas commencé. "
         "Le fichier existant n'a pas été modifié."},
        {"create, neither put back",
         outcome(LogStartStep::Create, EROFS, "/d/essai.BAK", "/d/essai.1.BAK", "/d/essai.BAK", "/d/essai.1.BAK", EIO),
         "Erreur 6",
         "Impossible de créer le fichier /d/essai.txt (support en lecture seule). L'enregistrement n'a pas commencé. "
         "Le fichier existant a été renommé en /d/essai.BAK et n'a pas pu reprendre son nom (erreur d'entrée-sortie). "
         "La copie de sauvegarde précédente a été renommée en /d/essai.1.BAK et n'a pas pu reprendre son nom."},
        {"header, short write", outcome(LogStartStep::Header, 0, {}, {}), "Erreur 8",
         "Impossible d'écrire l'en-tête dans le fichier /d/essai.txt (écriture incomplète, disque plein ?). "
         "L'enregistrement n'a pas commencé."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MessageText r = logStartRefusalText(p, c.outcome);
        EXPECT_EQ(r.caption, QLatin1String(c.caption));
        EXPECT_EQ(r.text, c.text);
    }
}

TEST_F(RecorderTest, FullDiskAtTheHeaderKeepsTheEarlierMeasurementsThroughRetries)
{
    QByteArray earlier = kLogHeader;
    earlier += "14/12/2026\t10:00:00\t21,47\r\n14/12/2026\t10:00:01\t21,48\r\n";
    QByteArray older = kLogHeader;
    older += "13/12/2026\t09:00:00\t20,00\r\n";
    ASSERT_NO_FATAL_FAILURE(writeFile(at("mesures.txt"), earlier));
    ASSERT_NO_FATAL_FAILURE(writeFile(at("mesures.BAK"), older));
    CommaRecorder r;
    // The disk is full before the header: the user tries twice.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        std::optional<MessageText> refusal;
        {
            const FileSizeLimit full(20);
            ASSERT_TRUE(full.isSet());
            refusal = refusalOf(r, at("mesures.txt"));
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->caption, QStringLiteral("Erreur 8"));
        EXPECT_EQ(refusal->text, QStringLiteral("Impossible d'écrire l'en-tête dans le fichier %1 (écriture "
                                                "incomplète, disque plein ?). L'enregistrement n'a pas commencé. "
                                                "Le fichier existant n'a pas été modifié.")
                                     .arg(at("mesures.txt")));
        EXPECT_FALSE(r.isRecording());
        // Both moves undone; nothing else left behind: no empty file, no stray backup.
        EXPECT_EQ(tree(dir.path()), (std::map<QString, QByteArray>{{"mesures.txt", earlier}, {"mesures.BAK", older}}));
    }
}

TEST_F(RecorderTest, FullDiskLeavesOnlyWholeLinesAndStopsWithOneNotice)
{
    CommaRecorder r;
    QSignalSpy stopped(&r, &Recorder::stoppedOnError);
    const QString path = at("mesures.txt");
    ASSERT_FALSE(r.start(path));
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
    const qint64 withOne = QFileInfo(path).size();
    const qint64 recordSize = withOne - kLogHeader.size();
    ASSERT_GT(recordSize, 10);
    {
        // Room for one more record and half of the next.
        const FileSizeLimit full(withOne + recordSize + recordSize / 2);
        ASSERT_TRUE(full.isSet());
        for (int i = 0; i < 5 && r.isRecording(); ++i)
            ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
    }
    EXPECT_FALSE(r.isRecording());
    EXPECT_TRUE(r.path().isEmpty());
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_EQ(stopText(stopped[0]).caption, QStringLiteral("Erreur 8"));
    EXPECT_EQ(stopText(stopped[0]).text,
              QStringLiteral("Erreur d'écriture dans le fichier %1 (écriture incomplète, disque plein ?) : "
                             "l'enregistrement est arrêté. Les mesures déjà écrites sont conservées.")
                  .arg(path));
    ASSERT_TRUE(waitFor([&] { return !r.syncing(); }, 5000));
    EXPECT_FALSE(openInThisProcess(path));
    EXPECT_TRUE(lockFreeFromOutside(path));
    const QByteArray content = readFileBytes(path);
    EXPECT_EQ(content.size(), withOne + recordSize);
    const auto records = logRecordsOf(content);
    ASSERT_EQ(records.size(), 2u);
    for (const LogRecord &rec : records)
        EXPECT_EQ(rec.temperature, QByteArray("21,47"));
    // Further ticks write nothing and tell nothing more.
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
    EXPECT_EQ(readFileBytes(path), content);
    EXPECT_EQ(stopped.size(), 1);
}

// A storage whose flush fails: the records may not be on it.
int failingFlush(int) { return EIO; }

TEST_F(RecorderTest, AFailedFlushStopsTheRecordingAsAWriteFailureWithOneNotice)
{
    CommaRecorder r;
    r.setSyncFunction(failingFlush);
    QSignalSpy stopped(&r, &Recorder::stoppedOnError);
    const QString path = at("mesures.txt");
    ASSERT_FALSE(r.start(path));
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
    const QByteArray written = readFileBytes(path);
    // The log's next pass flushes the record, and the storage refuses it.
    ASSERT_TRUE(waitFor([&] { return stopped.size() > 0; }, 10000)) << "the failed flush was never told";
    EXPECT_FALSE(r.isRecording());
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_EQ(stopText(stopped[0]).caption, QStringLiteral("Erreur 8"));
    EXPECT_EQ(stopText(stopped[0]).text,
              QStringLiteral("Erreur d'écriture dans le fichier %1 (erreur d'entrée-sortie) : "
                             "l'enregistrement est arrêté. Les mesures déjà écrites sont conservées.")
                  .arg(path));
    // What was written stays; nothing more is written or told.
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
    ASSERT_TRUE(waitFor([&] { return !r.syncing(); }, 5000));
    EXPECT_EQ(readFileBytes(path), written);
    EXPECT_EQ(stopped.size(), 1);
}

TEST_F(RecorderTest, VanishedLogStopsTheRecordingWithOneNotice)
{
    const QString stopped = QStringLiteral(" : l'enregistrement est arrêté.");
    struct Case {
        const char *name;
        std::function<void(const QString &folder)> act;
        // The text, with %1 for the log's path and %2 for where it went.
        QString text;
        const char *keptAt; // where the written records remain, if anywhere (in the test's folder)
    };
    const std::vector<Case> cases = {
        {"deleted", [](const QString &f) { QFile::remove(f + "/mesures.txt"); },
         "Le fichier d'enregistrement %1 a été supprimé ou remplacé par un autre" + stopped, nullptr},
        {"replaced by another file",
         [](const QString &f) {
             writeFile(f + "/autre", "autre");
             ::rename(QFile::encodeName(f + "/autre").constData(), QFile::encodeName(f + "/mesures.txt").constData());
         },
         "Le fichier d'enregistrement %1 a été supprimé ou remplacé par un autre" + stopped, nullptr},
        {"renamed", [](const QString &f) { QFile::rename(f + "/mesures.txt", f + "/mesures.txt.old"); },
         "Le fichier d'enregistrement %1 a été renommé ou déplacé en %2" + stopped
             + " Les mesures déjà écrites y sont conservées.",
         "c/mesures.txt.old"},
        {"folder renamed", [](const QString &f) { QDir(f + "/..").rename("d", "d2"); },
         "Le fichier d'enregistrement %1 a été renommé ou déplacé en %2" + stopped
             + " Les mesures déjà écrites y sont conservées.",
         "d2/mesures.txt"},
    };
    const char *folders[] = {"a", "b", "c", "d"};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = at(QLatin1String(folders[n++]));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/mesures.txt";
        CommaRecorder r;
        QSignalSpy notices(&r, &Recorder::stoppedOnError);
        ASSERT_FALSE(r.start(path));
        ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
        ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
        const QByteArray before = readFileBytes(path);
        ASSERT_EQ(logRecordsOf(before).size(), 2u);
        ASSERT_NO_FATAL_FAILURE(c.act(folder));
        ASSERT_TRUE(waitFor([&] { return !notices.isEmpty(); }, 5000));
        EXPECT_FALSE(r.isRecording());
        const QString keptAt = c.keptAt ? at(QLatin1String(c.keptAt)) : QString();
        EXPECT_EQ(stopText(notices[0]).caption, QStringLiteral("Erreur 8"));
        EXPECT_EQ(stopText(notices[0]).text, QString(c.text).replace("%1", path).replace("%2", keptAt));
        // The recording is over: ticks write nothing, and nothing more is told.
        ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
        ASSERT_TRUE(waitFor([&] { return !r.syncing(); }, 5000));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(notices.size(), 1);
        if (c.keptAt) {
            // The moved file holds every record, whole.
            EXPECT_EQ(readFileBytes(keptAt), before);
            EXPECT_FALSE(openInThisProcess(keptAt));
        }
    }
}

// Failures that need a process of their own: a user who may not write in a
// folder, a mount namespace, the program's end. The test binary runs itself
// again as one of the children below, an environment variable naming the
// folder.
constexpr const char *kChildDir = "ORVALLE_RECORDER_CHILD_DIR";
constexpr const char *kChildMode = "ORVALLE_RECORDER_CHILD_MODE";

constexpr const char *kChildSkipped = "child skipped";

// Runs the child test, under `wrapper` (a command and its arguments) if given.
QString runChild(const char *test, const QString &folder, const QString &mode, const QStringList &wrapper = {},
                 QString *output = nullptr)
{
    QProcess p;
    QProcessEnvironment env = testChildEnvironment();
    env.insert(QLatin1String(kChildDir), folder);
    env.insert(QLatin1String(kChildMode), mode);
    p.setProcessChannelMode(QProcess::MergedChannels);
    startTestChild(p, "RecorderChild", test, env, wrapper);
    if (!p.waitForStarted(10000))
        return QLatin1String(kChildSkipped);
    if (!p.waitForFinished(120000))
        return QStringLiteral("child did not finish");
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = out;
    if (out.contains(QStringLiteral("[  SKIPPED ] 1 test")))
        return QLatin1String(kChildSkipped);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0
        || !out.contains(QStringLiteral("[  PASSED  ] 1 test")))
        return QStringLiteral("child failed:\n") + out;
    return {};
}

class RecorderChild : public RecorderTest {
protected:
    void SetUp() override
    {
        RecorderTest::SetUp();
        folder = qEnvironmentVariable(kChildDir);
        mode = qEnvironmentVariable(kChildMode);
    }
    QString folder, mode;
};

TEST_CHILD_F(RecorderChild, ReadOnlyFolder)
{
    // Root writes through any permission bits: run as nobody.
    if (::geteuid() == 0) {
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    const QString ro = folder + "/ro";
    ASSERT_NE(::access(QFile::encodeName(ro).constData(), W_OK), 0) << "folder is writable";
    CommaRecorder r;
    const std::optional<MessageText> refusal = refusalOf(r, ro + "/mesures.txt");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->caption, QStringLiteral("Erreur 6"));
    EXPECT_EQ(refusal->text,
              QStringLiteral("Impossible de créer le fichier %1/mesures.txt (accès refusé). L'enregistrement n'a pas "
                             "commencé.")
                  .arg(ro));
    EXPECT_FALSE(r.isRecording());
}

TEST_F(RecorderTest, ReadOnlyFolderRefusesToStart)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("ro")));
    const auto rx = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                    | QFileDevice::ReadOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(at("ro"), rx));
    ASSERT_TRUE(QFile::setPermissions(dir.path(), rx | QFileDevice::WriteOwner));
    ASSERT_EQ(runChild("ReadOnlyFolder", dir.path(), QString()), QString());
    EXPECT_TRUE(QDir(at("ro")).isEmpty());
    QFile::setPermissions(at("ro"), rx | QFileDevice::WriteOwner);
}

TEST_CHILD_F(RecorderChild, LazyUnmount)
{
    // In a mount namespace of its own (the parent runs it under unshare).
    const QString mnt = folder + "/mnt";
    const QByteArray m = QFile::encodeName(mnt);
    if (::mount("none", m.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    const QString path = mnt + "/mesures.txt";
    CommaRecorder r;
    QSignalSpy notices(&r, &Recorder::stoppedOnError);
    ASSERT_FALSE(r.start(path));
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
    ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
    ASSERT_EQ(logRecordsOf(readFileBytes(path)).size(), 2u);
    // A folder opened before the unmount still reaches the detached files.
    const int held = ::open(m.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const QByteArray before = readFileBytes(path);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(::umount2(m.constData(), MNT_DETACH), 0);
    ASSERT_TRUE(waitFor([&] { return !notices.isEmpty(); }, 5000));
    const qint64 toldAfterMs = clock.elapsed();
    std::printf("lazy unmount: told after %lld ms\n", static_cast<long long>(toldAfterMs));
    EXPECT_LE(toldAfterMs, 2000);
    EXPECT_FALSE(r.isRecording());
    EXPECT_EQ(stopText(notices[0]).caption, QStringLiteral("Erreur 8"));
    EXPECT_EQ(stopText(notices[0]).text,
              QStringLiteral("Le support du fichier d'enregistrement %1 a été détaché (démonté) : l'enregistrement "
                             "est arrêté. Les mesures déjà écrites restent sur ce support.")
                  .arg(path));
    // Whatever was written is in the detached file, whole.
    ASSERT_TRUE(waitFor([&] { return !r.syncing(); }, 5000));
    QByteArray after;
    const int fd = ::openat(held, "mesures.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        after.append(buf, static_cast<int>(n));
    ::close(fd);
    ::close(held);
    EXPECT_EQ(after, before);
    EXPECT_EQ(logRecordsOf(after).size(), 2u);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(RecorderTest, LazyUnmountOfTheLogsFileSystemStopsTheRecordingWithOneNotice)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("mnt")));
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
    QThread::msleep(300);
    const int rc = syncData(fd);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::printf("flushed %lld\n", static_cast<long long>(st.st_size));
        std::fflush(stdout);
    }
    return rc;
}

int stalledFlush(int)
{
    std::printf("stalled\n");
    std::fflush(stdout);
    QThread::sleep(60);
    return 0;
}

TEST_CHILD_F(RecorderChild, EndOfTheProgram)
{
    const QString path = folder + "/mesures.txt";
    // The recorder's end, the program's, flushes through it.
    CommaRecorder r;
    r.setSyncFunction(mode == QLatin1String("stalled") ? stalledFlush : slowPrintingFlush);
    ASSERT_FALSE(r.start(path));
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(sampleInANewSecond(r, 21.47));
    std::printf("last %lld\n", static_cast<long long>(QFileInfo(path).size()));
    std::fflush(stdout);
    // As the window's end does; then the program ends at once.
    r.stop();
}

TEST_F(RecorderTest, ProgramEndPutsTheLastRecordsOnTheStorage)
{
    QString out;
    ASSERT_EQ(runChild("EndOfTheProgram", dir.path(), QStringLiteral("slow"), {}, &out), QString());
    const QRegularExpressionMatch last = QRegularExpression(QStringLiteral("last (\\d+)")).match(out);
    ASSERT_TRUE(last.hasMatch()) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("flushed ") + last.captured(1))) << out.toStdString();
    EXPECT_EQ(logRecordsOf(readFileBytes(at("mesures.txt"))).size(), 3u);
}

TEST_F(RecorderTest, ProgramEndWaitsForAStalledStorageOnlyBriefly)
{
    QString out;
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(runChild("EndOfTheProgram", dir.path(), QStringLiteral("stalled"), {}, &out), QString());
    // The stalled flush would hold it a minute.
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_TRUE(out.contains(QStringLiteral("stalled"))) << out.toStdString();
    // The records are with the system all the same.
    EXPECT_EQ(logRecordsOf(readFileBytes(at("mesures.txt"))).size(), 3u);
}
} // namespace
