#include "faultwatch.h"

#include "app/acquisitionstate.h"
#include "app/form1.h"
#include "platform/serial/comport.h"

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

FaultWatch::FaultWatch(TForm1 &form) : form_(form), history_(acq.history), temperature_(acq.temperature)
{
    // Connected after the window's own handler, so this runs once it has returned.
    connect(form_.ComPort1, &TComPort::rxChar, this, [this](int count) {
        ++receptions_;
        bytes_ += count;
    });
    // A reading can also come from a short reply's quiet time, outside any
    // reception event: every reply taken is checked.
    connect(&form_, &TForm1::replyHandled, this, [this] { afterReply(); });
    // Every box is counted as it shows, however briefly it stays.
    qApp->installEventFilter(this);
    armProbe();
}

void FaultWatch::afterReply()
{
    ++replies_;
    const std::array<double, 30> &h = acq.history;
    const double t = acq.temperature;
    auto complain = [&](const QString &what) {
        if (inconsistency_.isEmpty())
            inconsistency_ = QStringLiteral("reply %1 (text '%2'): %3")
                                 .arg(replies_)
                                 .arg(QString::fromLatin1(acq.rxText.toPercentEncoding(" ,.-+")), what);
    };
    for (int j = 0; j < 29; ++j)
        if (h[j] != history_[j + 1]) {
            complain(QStringLiteral("history[%1] is not the former history[%2]").arg(j).arg(j + 1));
            break;
        }
    const double mean = meanOf(h);
    const bool meanHolds = std::fabs(t - mean) <= 1e-9 * std::max(1.0, std::fabs(mean));
    // A refused reply repeats the newest reading and keeps the former mean.
    const bool refusedShape = t == temperature_ && h[29] == history_[29];
    if (meanHolds)
        ++readings_;
    else if (refusedShape)
        ++refusals_;
    else
        complain(
            QStringLiteral("temperature %1 but the history's mean is %2").arg(t, 0, 'g', 17).arg(mean, 0, 'g', 17));
    history_ = h;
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
