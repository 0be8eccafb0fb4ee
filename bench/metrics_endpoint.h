#pragma once
// What the three endpoints of bench/metrics_servers.sh share: the snapshot
// they all answer, their command line (--poll: a 30 ms timer in the Qt
// thread, standing for the polling, whose longest gap goes to standard
// error each time it grows), and the line that gives their port.
#include "live/livesnapshot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstring>

inline LiveSnapshot benchSnapshot()
{
    LiveSnapshot s;
    s.instrumentUp = true;
    s.hasTemperature = true;
    s.temperature = 21.5;
    s.lastReadingMs = 1765500000123;
    s.recording = true;
    s.recordsWritten = 3600;
    s.repliesRefused = 2;
    s.lineOutages = 1;
    return s;
}

inline bool hasArg(int argc, char **argv, const char *arg)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], arg) == 0)
            return true;
    return false;
}

inline void announcePort(int port)
{
    std::printf("port %d\n", port);
    std::fflush(stdout);
}

// The polling's stand-in; lives as long as the application.
inline void startPollingStandIn(QCoreApplication &app)
{
    auto *timer = new QTimer(&app);
    auto *since = new QElapsedTimer;
    auto *longest = new qint64(0);
    QObject::connect(timer, &QTimer::timeout, [since, longest] {
        if (since->isValid() && since->elapsed() > *longest) {
            *longest = since->elapsed();
            std::fprintf(stderr, "gap %lld\n", static_cast<long long>(*longest));
        }
        since->start();
    });
    timer->start(30);
}
