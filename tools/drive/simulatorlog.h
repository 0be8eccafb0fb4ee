#pragma once
// Reading the instrument simulator's logs back: lines "<monotonic ns> <value>",
// one per byte received (--log, the byte in hex) or per write (--write-log,
// the bytes written in decimal).
#include <QString>
#include <vector>

struct SimulatorLogEntry {
    qint64 ns;
    long value;
};

std::vector<SimulatorLogEntry> readSimulatorLog(const QString &path, int base);
