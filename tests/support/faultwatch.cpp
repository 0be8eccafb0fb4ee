#include "faultwatch.h"

#include "window/mainwindow.h"

#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
constexpr int kProbeMs = 10;

// Time this thread has spent runnable but waiting for a CPU, in ns (the
// second field of its schedstat); 0 where the system does not say.
qint64 runQueueWaitNs()
{
    FILE *f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f)
        return 0;
    long long running = 0, waiting = 0;
    const int got = std::fscanf(f, "%lld %lld", &running, &waiting);
    std::fclose(f);
    return got == 2 ? waiting : 0;
}
} // namespace

double meanOf(const std::array<double, 30> &history)
{
    double sum = 0;
    for (double v : history)
        sum += v;
    return sum * (1.0 / 30.0);
}

bool longTestsWanted() { return qEnvironmentVariable("ORVALLE_LONG_TESTS") == QLatin1String("1"); }

FaultWatch::FaultWatch(MainWindow &window) : window_(window), temperature_(window.session().mean().value())
{
    // The history as it should be, rebuilt from what the link reports; it
    // starts from where the mean is (zeros in a fresh window).
    history_.fill(temperature_);
    SerialLine *line = window_.session().link().findChild<SerialLine *>();
    // Connected after the link's own handler, so this runs once it has returned.
    connect(line, &SerialLine::received, this, [this](int count) {
        ++receptions_;
        bytes_ += count;
    });
    // A reading can also come from a short reply's quiet time, outside any
    // reception event: every reply taken is checked, after the mean took it.
    const InstrumentLink &link = window_.session().link();
    connect(&link, &InstrumentLink::readingTaken, this,
            [this](double v) { afterReply(true, QString::number(v, 'g', 17)); });
    connect(&link, &InstrumentLink::replyRefused, this,
            [this](const QByteArray &text) { afterReply(false, QString::fromLatin1(text.toPercentEncoding(" ,.-+"))); });
    // Every box is counted as it shows, however briefly it stays.
    qApp->installEventFilter(this);
    armProbe();
}

void FaultWatch::afterReply(bool reading, const QString &text)
{
    ++replies_;
    const double value = text.toDouble();
    for (int j = 0; j < 29; ++j)
        history_[j] = history_[j + 1];
    if (reading)
        history_[29] = value;
    const double t = window_.session().mean().value();
    auto complain = [&](const QString &what) {
        if (inconsistency_.isEmpty())
            inconsistency_ = QStringLiteral("reply %1 (text '%2'): %3").arg(replies_).arg(text, what);
    };
    if (reading) {
        const double mean = meanOf(history_);
        if (std::fabs(t - mean) <= 1e-9 * std::max(1.0, std::fabs(mean)))
            ++readings_;
        else
            complain(QStringLiteral("temperature %1 but the readings' mean is %2")
                         .arg(t, 0, 'g', 17)
                         .arg(mean, 0, 'g', 17));
    } else if (t == temperature_) {
        // A refused reply repeats the newest reading and keeps the former mean.
        ++refusals_;
    } else {
        complain(QStringLiteral("a refused reply moved the mean to %1").arg(t, 0, 'g', 17));
    }
    temperature_ = t;
}

FaultWatch::~FaultWatch() { qApp->removeEventFilter(this); }

bool FaultWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && qobject_cast<QMessageBox *>(watched)) {
        int open = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox *>(w) && w->isVisible())
                ++open;
        mostOpen_ = std::max(mostOpen_, open);
    }
    return false;
}

void FaultWatch::armProbe()
{
    probeClock_.start();
    probeRunQueueNs_ = runQueueWaitNs();
    QTimer::singleShot(kProbeMs, Qt::PreciseTimer, this, [this] {
        const qint64 late = probeClock_.elapsed() - kProbeMs;
        const qint64 starved = (runQueueWaitNs() - probeRunQueueNs_) / 1'000'000;
        worstWallLateMs_ = std::max(worstWallLateMs_, late);
        worstLateMs_ = std::max(worstLateMs_, late - starved);
        armProbe();
    });
}
