/*
 * Writes a bus configuration, runs dbus-daemon on it and takes the address from the first line it
 * prints. The constructor blocks until that line comes or the wait fails, so address() and
 * problem() are settled once it returns.
 */
#include "privatebus.h"

#include <QFile>
#include <signal.h>
#include <sys/prctl.h>

PrivateBus::PrivateBus(const QString &socketPath)
{
    if (!dir_.isValid())
        return;
    const QString configPath = dir_.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly))
        return;
    config.write(QStringLiteral("<busconfig><type>session</type>"
                                "<listen>unix:path=%1</listen>"
                                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                     .arg(socketPath.isEmpty() ? dir_.filePath(QStringLiteral("bus")) : socketPath)
                     .toUtf8());
    config.close();
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    // --nofork keeps the daemon as the direct child, so terminate() and the parent-death signal
    // below reach it.
    daemon_.setArguments({QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    // Runs in the child before exec; the setting survives it.
    daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    daemon_.start();
    // It prints its address once it listens.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(20000)) { }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty())
        problem_ = daemon_.errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(daemon_.readAllStandardError());
}

PrivateBus::~PrivateBus()
{
    daemon_.terminate();
    if (!daemon_.waitForFinished(10000)) {
        daemon_.kill();
        daemon_.waitForFinished(10000);
    }
}
