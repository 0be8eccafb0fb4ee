#pragma once
// Small helpers shared by the serial link's tests.
#include "testsupport.h"

#include <QSignalSpy>
#include <QString>
#include <QTimer>
#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

// Lets `n` more ticks of the timer pass. The time-out looks for a timer
// that stopped, not a late one: a busy machine makes ticks late.
inline bool passTicks(QTimer *timer, int n)
{
    QSignalSpy ticks(timer, &QTimer::timeout);
    return waitFor([&] { return ticks.count() >= n; }, 60000);
}
