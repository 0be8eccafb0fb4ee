#pragma once
// Small helpers shared by the serial link's tests.
#include "testsupport.h"

#include <QSignalSpy>
#include <QString>
#include <QTimer>
#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

// How long a test waits for the program to get somewhere before it gives
// up: long, as what it looks for is a hang, and a busy machine (CI's two
// cores loaded) makes ticks and replies late.
constexpr int kPatientMs = 60000;

// Lets `n` more ticks of the timer pass.
inline bool passTicks(QTimer *timer, int n)
{
    QSignalSpy ticks(timer, &QTimer::timeout);
    return waitFor([&] { return ticks.count() >= n; }, kPatientMs);
}
