#pragma once
// The fixture of the fault runs: the real window against the simulator, the
// port open, the scale accepted, a recording on, and a FaultWatch on it all.
#include "faultwatch.h"
#include "logtesting.h"
#include "savedialogdriver.h"
#include "simulatorprocess.h"
#include "serialtesting.h"
#include "windowfixture.h"

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <memory>

class FaultRun : public WindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WindowFixture::SetUp());
        watch = std::make_unique<FaultWatch>(*window);
    }
    void TearDown() override
    {
        // ORVALLE_FAULT_STATS=1: what each run went through, to judge a long one.
        if (qEnvironmentVariableIsSet("ORVALLE_FAULT_STATS"))
            std::fprintf(stderr,
                         "receptions %d readings %d refusals %d bytes %lld boxes %zu most open %d worst late %lld ms"
                         " (%lld ms with the waits for a CPU)\n",
                         watch->receptions(), watch->readings(), watch->refusals(),
                         static_cast<long long>(watch->bytes()), boxes ? boxes->boxes().size() : 0,
                         watch->mostBoxesOpen(), static_cast<long long>(watch->worstLatenessMs()),
                         static_cast<long long>(watch->worstWallLatenessMs()));
        watch.reset();
        WindowFixture::TearDown();
    }

    QString logPath() const { return at(QStringLiteral("mesures.txt")); }

    // Opens the port, clicks "Valider" on the scale as it stands (a sweep of
    // 60 s, a tick every 0,125 s) and starts recording into logPath().
    void openValidateRecord(const Simulator &sim)
    {
        ASSERT_NO_FATAL_FAILURE(openPortOn(*window, sim));
        button("validateButton")->click();
        ASSERT_EQ(captionOf(window.get(), "samplingReadout"), QStringLiteral("0,125 s"));
        SaveDialogDriver driver(logPath());
        button("saveButton")->click();
        ASSERT_TRUE(driver.seen());
        ASSERT_FALSE(button("saveButton")->isEnabled()) << "the recording did not start";
    }

    // Lets n more receptions happen (bounded by timeoutMs).
    bool passReceptions(int n, int timeoutMs = kPatientMs)
    {
        const int until = watch->receptions() + n;
        return waitFor([&] { return watch->receptions() >= until; }, timeoutMs);
    }

    // The instrument answers properly again: 30 readings of its value in a
    // row, and the mean is that value.
    bool recovers(Simulator &sim, double value = 23.5, int timeoutMs = kPatientMs)
    {
        sim.command("mode normal");
        int inARow = 0;
        QMetaObject::Connection c = QObject::connect(&link(), &InstrumentLink::readingTaken,
                                                     [&](double v) { inARow = v == value ? inARow + 1 : 0; });
        const bool ok = waitFor(
            [&] { return !aBoxIsOpen() && inARow >= 30 && std::abs(mean().value() - value) < 1e-9; }, timeoutMs);
        QObject::disconnect(c);
        return ok;
    }

    // Waits until the log holds at least n records (a record needs readings
    // since the previous one, and 30 of them since start-up).
    bool logHolds(int n, int timeoutMs = kPatientMs) const
    {
        return waitFor([&] { return static_cast<int>(logRecordsOf(readFileBytes(logPath())).size()) >= n; }, timeoutMs);
    }

    static bool aBoxIsOpen() { return QApplication::activeModalWidget() != nullptr; }

    // No crash, no freeze, one box at a time, the mean true to the history.
    void expectSound() const
    {
        EXPECT_EQ(watch->inconsistency(), QString());
        EXPECT_LE(watch->mostBoxesOpen(), 1) << "message boxes stacked on one another";
        // Generous: a freeze, not a slow tick, is what this looks for. A
        // busy machine that keeps the program waiting for a CPU is no freeze.
        EXPECT_LT(watch->worstLatenessMs(), 1000) << "the event loop stopped answering";
    }

    // The log file: the exact header, then only whole records, each of a new
    // second. Returns the number of records.
    int expectLogWhole() const
    {
        const QByteArray content = readFileBytes(logPath());
        EXPECT_TRUE(content.startsWith(kLogHeader)) << content.left(200).toStdString();
        if (!content.startsWith(kLogHeader))
            return 0;
        static const QRegularExpression record(
            QStringLiteral("^\\d\\d/\\d\\d/\\d{4}\\t\\d\\d:\\d\\d:\\d\\d\\t-?\\d+,\\d\\d$"));
        QByteArray rest = content.mid(kLogHeader.size());
        EXPECT_TRUE(rest.isEmpty() || rest.endsWith("\r\n")) << "last line cut";
        int count = 0;
        QByteArray previousTime;
        while (!rest.isEmpty()) {
            int end = rest.indexOf("\r\n");
            if (end < 0)
                end = rest.size();
            const QByteArray line = rest.left(end);
            EXPECT_TRUE(record.match(QString::fromLatin1(line)).hasMatch())
                << "record " << count << ": " << line.toStdString();
            const QByteArray time = line.split('\t').value(1);
            EXPECT_NE(time, previousTime) << "two records in one second: " << line.toStdString();
            previousTime = time;
            ++count;
            rest = rest.mid(end + 2);
        }
        return count;
    }

    // Boxes seen with this caption.
    int boxesTitled(const QString &title) const
    {
        const auto t = boxes->titles();
        return static_cast<int>(std::count(t.begin(), t.end(), title));
    }

    std::unique_ptr<FaultWatch> watch;
};

// The reception box's caption and text.
inline const QString kReceptionCaption = QStringLiteral("Erreur 3");
inline const QString kReceptionText = QStringLiteral("Erreur de format de réception !");
inline const QString kLineLost = QStringLiteral("ReadFile function failed (win error code: 5).");
