/*
 * Runs the tools/instruments.py script as a child process and talks to it line by line over its
 * standard input and output. The constructor blocks until the script prints its first line, the
 * address to connect to. After that a command is one line written, answered by zero or more lines
 * and a closing "ok". Trouble is recorded as a test failure, not thrown, so the caller carries on
 * with an empty or partial result.
 */
#include "instrumentsimulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

InstrumentSimulator::InstrumentSimulator(const QString &kind, const QStringList &args)
    : process_(std::make_unique<QProcess>())
{
    // Debian's interpreter when there is one: the script needs only its
    // standard library.
    const QString python =
        QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    // Kept apart so that error output can't be taken for the address or an answer; it is read only
    // for the failure messages.
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start(python, QStringList{QStringLiteral(ORVALLE_INSTRUMENTS_SCRIPT), kind} + args);
    if (!process_->waitForStarted(5000)) {
        ADD_FAILURE() << "tools/instruments.py did not start: " << process_->errorString().toStdString();
        return;
    }
    // New data may be only part of a line, hence the loop. The 10 s limit applies to each wait,
    // not to the whole start.
    while (!process_->canReadLine() && process_->waitForReadyRead(10000)) {
    }
    address_ = QString::fromLocal8Bit(process_->readLine().trimmed());
    if (!address_.startsWith(QStringLiteral("/dev/pts/")) && !address_.startsWith(QStringLiteral("tcp://")))
        ADD_FAILURE() << "tools/instruments.py gave no address: '" << address_.toStdString() << "' "
                      << process_->readAllStandardError().toStdString();
}

InstrumentSimulator::~InstrumentSimulator()
{
    if (process_->state() == QProcess::NotRunning)
        return;
    process_->closeWriteChannel(); // the end of its input ends it
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(3000);
    }
}

QStringList InstrumentSimulator::commandAnswer(const QByteArray &line)
{
    QStringList said;
    if (process_->state() != QProcess::Running) {
        ADD_FAILURE() << "tools/instruments.py has ended: " << process_->readAllStandardError().toStdString();
        return said;
    }
    process_->write(line + '\n');
    process_->waitForBytesWritten(1000);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        // Lines already buffered are taken before waiting, because waitForReadyRead() only reports
        // new data.
        if (process_->canReadLine()) {
            const QString l = QString::fromLocal8Bit(process_->readLine().trimmed());
            if (l == QLatin1String("ok"))
                return said;
            said << l;
            continue;
        }
        // A quiet 100 ms alone doesn't end the wait; the script must have stopped too.
        if (!process_->waitForReadyRead(100) && process_->state() != QProcess::Running)
            break;
    }
    ADD_FAILURE() << "tools/instruments.py did not take the command " << line.toStdString();
    return said;
}

void InstrumentSimulator::command(const QByteArray &line) { commandAnswer(line); }

InstrumentSimulator::Stats InstrumentSimulator::stats()
{
    Stats s;
    const QStringList said = commandAnswer("stats");
    const QStringList words = said.isEmpty() ? QStringList() : said.last().split(QLatin1Char(' '));
    // Name and value alternate: "requests 12 replies 11" sets requests to 12, then replies to 11.
    // A last name without a value is skipped.
    for (int i = 0; i + 1 < words.size(); i += 2) {
        const qint64 n = words.at(i + 1).toLongLong();
        if (words.at(i) == QLatin1String("requests"))
            s.requests = n;
        else if (words.at(i) == QLatin1String("replies"))
            s.replies = n;
        else if (words.at(i) == QLatin1String("wrong-line"))
            s.wrongLine = n;
        else if (words.at(i) == QLatin1String("bytes"))
            s.bytes = n;
    }
    return s;
}
