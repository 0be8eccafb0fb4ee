/*
 * Splits a log into entries of two numbers each; lines without exactly two fields are skipped, and
 * an unreadable file gives an empty list.
 */
#include "simulatorlog.h"

#include <QFile>

std::vector<SimulatorLogEntry> readSimulatorLog(const QString &path, int base)
{
    std::vector<SimulatorLogEntry> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> w = line.split(' ');
        if (w.size() == 2)
            out.push_back({w[0].toLongLong(), w[1].toLong(nullptr, base)});
    }
    return out;
}
