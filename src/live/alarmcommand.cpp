/*
 * Runs a shell command for alarm changes, one at a time, with the change described in its
 * environment. run() turns a change into a job and queues it; startNext() launches the oldest job
 * once no process is current; ended() reports a failure, clears process_ and calls startNext()
 * again, so the queue drains itself. Two timers bound a run: the first sends SIGTERM to the
 * command's process group, the second SIGKILL after the grace time.
 */
#include "live/alarmcommand.h"

#include "live/celsiustext.h"

#include "platform/text/regional.h"

#include <QProcess>
#include <cstdlib>
#include <signal.h>
#include <unistd.h>

namespace {
// ISO 8601 with the local offset, always with digits for the offset (never
// "Z"), built from numbers so no region can change it.
QString localIsoTime(qint64 atMs)
{
    const std::tm local = localTimeAtMs(atMs);
    const long offset = local.tm_gmtoff;
    // The sign is printed apart, so the parts must be positive: an offset of -12600 s gives 210
    // minutes, written "-03:30".
    const long minutes = std::abs(offset) / 60;
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
                             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                             minutes / 60, minutes % 60);
}

QString shownDuration(int ms)
{
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}
} // namespace

AlarmCommand::AlarmCommand(const QString &command, const QString &bench, QObject *parent)
    : QObject(parent), command_(command), bench_(bench)
{
    limit_.setSingleShot(true);
    grace_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, [this] {
        // Set before the signal, so the finished handler reports the time limit and not the signal
        // that ended the command.
        timedOut_ = true;
        signalCommand(SIGTERM);
        grace_.start(graceMs_);
    });
    connect(&grace_, &QTimer::timeout, this, [this] { signalCommand(SIGKILL); });
}

AlarmCommand::~AlarmCommand()
{
    if (!process_)
        return;
    // Disconnected first: waitForFinished() can emit finished, and ended() would then start the
    // next waiting job during destruction.
    process_->disconnect(this);
    limit_.stop();
    grace_.stop();
    signalCommand(SIGTERM);
    if (!process_->waitForFinished(graceMs_)) {
        signalCommand(SIGKILL);
        process_->waitForFinished(1000);
    }
}

void AlarmCommand::setTimeLimit(int limitMs, int graceMs)
{
    limitMs_ = limitMs;
    graceMs_ = graceMs;
}

bool AlarmCommand::isBusy() const { return process_ || !waiting_.empty(); }

void AlarmCommand::run(const AlarmChange &change)
{
    Job job;
    job.keyword = alarmKeyword(change.state);
    job.time = localIsoTime(change.atMs);
    // The environment as it is now, the change added: the command keeps
    // PATH, HOME, the display and whatever else it relies on.
    job.environment = QProcessEnvironment::systemEnvironment();
    job.environment.insert(QStringLiteral("ORVALLE_ALARM"), QString::fromLatin1(job.keyword));
    job.environment.insert(QStringLiteral("ORVALLE_TEMPERATURE"),
                           change.temperature ? QString::fromLatin1(celsiusText(*change.temperature, CelsiusStyle::Hundredths))
                                          : QString());
    job.environment.insert(QStringLiteral("ORVALLE_BENCH"), bench_);
    job.environment.insert(QStringLiteral("ORVALLE_TIME"), job.time);

    // The oldest waiting job gives way, so the latest state still gets its turn. The running job
    // has already left the queue and does not count.
    if (int(waiting_.size()) >= kMostWaiting) {
        const Job dropped = std::move(waiting_.front());
        waiting_.pop_front();
        emit said(QStringLiteral("%1 : pas lancée, trop de changements en attente").arg(described(dropped)));
    }
    waiting_.push_back(std::move(job));
    startNext();
}

void AlarmCommand::startNext()
{
    if (process_ || waiting_.empty())
        return;
    current_ = std::move(waiting_.front());
    waiting_.pop_front();
    timedOut_ = false;

    auto *process = new QProcess(this);
    // Set before start(), which may report a failure at once: ended() works on process_.
    process_ = process;
    process->setProgram(QStringLiteral("/bin/sh"));
    process->setArguments({QStringLiteral("-c"), command_});
    process->setProcessEnvironment(current_.environment);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // A process group of its own: the time limit ends what the shell
    // started too (a `sleep` would otherwise outlive it).
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (timedOut_)
            ended(QStringLiteral("%1 : toujours en cours après %2, arrêtée")
                      .arg(described(current_), shownDuration(limitMs_)));
        else if (status == QProcess::CrashExit)
            ended(QStringLiteral("%1 : interrompue par un signal").arg(described(current_)));
        else if (code != 0)
            ended(QStringLiteral("%1 : code de sortie %2").arg(described(current_)).arg(code));
        else
            ended(QString());
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Only a failed start ends the job here, since finished never follows it. A crash emits
        // finished as well, and is reported there.
        if (error == QProcess::FailedToStart)
            ended(QStringLiteral("%1 : impossible de la lancer (%2)").arg(described(current_), process->errorString()));
    });
    process->start();
    // After an immediate failure, process_ is null or already the next job's process, whose limit
    // is running.
    if (process_ == process) // still this one: it did start
        limit_.start(limitMs_);
}

void AlarmCommand::ended(const QString &failure)
{
    limit_.stop();
    grace_.stop();
    process_->disconnect(this);
    // Deferred, because this runs inside one of the process's own signals.
    process_->deleteLater();
    // Cleared before startNext(), which returns while a process is set.
    process_ = nullptr;
    if (!failure.isEmpty())
        emit said(failure);
    startNext();
}

void AlarmCommand::signalCommand(int signal)
{
    if (!process_ || process_->state() == QProcess::NotRunning)
        return;
    const qint64 pid = process_->processId();
    // A pid of 0 would make kill() signal this program's own group.
    if (pid <= 0)
        return;
    // A negative pid names the group. The fallback reaches the shell alone when its group does not
    // exist yet.
    if (::kill(pid_t(-pid), signal) != 0)
        ::kill(pid_t(pid), signal);
}

QString AlarmCommand::described(const Job &job) const
{
    return QStringLiteral("commande d'alarme (%1, %2)").arg(QString::fromLatin1(job.keyword), job.time);
}

// The meta-object code with the class, as for the alarm.
#include "moc_alarmcommand.cpp"
