// Fifty unplug and replug cycles in one recording: the recording goes on in
// the same file, every second with a reading has its record, the gaps fall at
// the outages, no second is written twice, and memory stays flat.
#include "logtesting.h"
#include "platform/text/cp1252.h"
#include "platform/text/regional.h"
#include "savedialogdriver.h"
#include "serialtesting.h"
#include "simulatorprocess.h"
#include "windowfixture.h"

#include <QEventLoop>
#include <QFile>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <set>
#include <string>

namespace {
// Lets the event loop run for `ms`, asleep between events: a busy wait
// would take a core from the program for the whole soak.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryMeaningful = false; // the sanitizer keeps freed memory in quarantine
#else
constexpr bool kMemoryMeaningful = true;
#endif

constexpr int kCycles = 50;

using ReconnectSoak = WindowFixture;

TEST_F(ReconnectSoak, FiftyOutagesInOneRecording)
{
    const QString device = at(QStringLiteral("ttyUSB0"));
    const QString log = at(QStringLiteral("mesures.txt"));
    std::vector<std::unique_ptr<Simulator>> sims;
    auto plug = [&] {
        sims.push_back(std::make_unique<Simulator>());
        QFile::remove(device);
        ASSERT_TRUE(QFile::link(sims.back()->path(), device));
    };

    // Seconds of the day, as the log writes them.
    auto secondOf = [](const QByteArray &t) {
        const QList<QByteArray> f = t.split(':');
        return f.size() == 3 ? f[0].toInt() * 3600 + f[1].toInt() * 60 + f[2].toInt() : -1;
    };
    auto now = [&] { return secondOf(toCp1252(formatTime(localNow(), session().region()))); };
    // Each second in which a reading came, with the second of the first
    // sampling tick after it: the record step writes a reading at that tick,
    // or, when that tick's second already has its record, at the next tick
    // in a new second. The readings before the mean first covered 30 are not
    // recorded, by rule.
    struct Reading {
        int second, tick;
    };
    std::vector<Reading> windows;
    int pending = -1;
    int readings = 0;
    const InstrumentLink &link = session().link();
    QObject::connect(&link, &InstrumentLink::readingTaken, [&] {
        if (++readings > 30 && pending < 0)
            pending = now();
    });
    // Connected after the recorder's own slot: runs once it has written.
    QObject::connect(&session().sweep(), &Sweep::sampled, [&] {
        if (pending >= 0)
            windows.push_back({pending, now()});
        pending = -1;
    });
    QSignalSpy lost(&link, &InstrumentLink::lineLost);
    QSignalSpy back(&link, &InstrumentLink::lineBack);

    plug();
    usePort(*window, device);
    button("openPortButton")->click();
    button("validateButton")->click();
    SaveDialogDriver driver(log);
    button("saveButton")->click();
    ASSERT_TRUE(driver.seen());
    ASSERT_TRUE(recorder().isRecording());
    ASSERT_TRUE(waitFor([&] { return readings > 30; }, kPatientMs));

    long rssEarly = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        idle(400); // readings across a change of second, often
        sims.back()->command("unplug");
        QFile::remove(device);
        ASSERT_TRUE(waitFor([&] { return lost.count() == cycle + 1; }, kPatientMs)) << "cycle " << cycle;
        idle(150);
        ASSERT_NO_FATAL_FAILURE(plug());
        ASSERT_TRUE(waitFor([&] { return back.count() == cycle + 1; }, kPatientMs)) << "cycle " << cycle;
        sims.erase(sims.begin(), sims.end() - 1); // the gone instruments' processes
        if (cycle == 9)
            rssEarly = residentKb();
    }
    idle(1100);
    const long rssLate = residentKb();
    button("closePortButton")->click();

    const std::vector<LogRecord> records = logRecordsOf(readFileBytes(log));
    std::set<QByteArray> recorded;
    for (const LogRecord &r : records) {
        EXPECT_TRUE(recorded.insert(r.time).second) << "second " << r.time.toStdString() << " written twice";
    }

    std::set<int> recordSeconds;
    for (const QByteArray &t : recorded)
        recordSeconds.insert(secondOf(t));
    // A reading is recorded in its own second or, at the latest, in the
    // second after the tick that followed it (ticks come late on a busy
    // machine); a record has such a reading. Nothing is recorded across an
    // outage.
    auto recordedWithin = [&](int from, int to) {
        const auto it = recordSeconds.lower_bound(from);
        return it != recordSeconds.end() && *it <= to;
    };
    int missing = 0;
    for (const Reading &r : windows) {
        if (!recordedWithin(r.second, std::max(r.second, r.tick) + 1))
            ++missing;
    }
    int invented = 0;
    for (int s : recordSeconds) {
        const bool hasReading = std::any_of(windows.begin(), windows.end(), [&](const Reading &r) {
            return r.second <= s && s <= std::max(r.second, r.tick) + 1;
        });
        if (!hasReading)
            ++invented;
    }
    EXPECT_EQ(missing, 0) << "seconds with a reading and no record";
    EXPECT_EQ(invented, 0) << "records of seconds with no reading";
    EXPECT_EQ(boxes->boxes().size(), size_t(kCycles)) << "one box per outage";

    std::set<int> readSeconds;
    for (const Reading &r : windows)
        readSeconds.insert(r.second);
    std::printf("[ figure ] %d outages: %zu records, %zu seconds with a reading; resident memory %ld kB after 10 "
                "cycles, %ld kB after %d\n",
                kCycles, records.size(), readSeconds.size(), rssEarly, rssLate, kCycles);
    if (kMemoryMeaningful) {
        EXPECT_LT(rssLate - rssEarly, 2048) << "memory grows with the outages";
    }
}
} // namespace
