#pragma once
// The one record of state that every handler of the window shares.
#include <QByteArray>
#include <array>

// Handle of the open log file; -1 is "none" (0 would be standard input here).
using FileHandle = int;
constexpr FileHandle kNoFile = -1;

struct AcquisitionState {
    int sweepX = 0;
    double tMin = 8.0;
    double tMinSaved = 8.0;
    double tMax = 40.0;
    double tMaxSaved = 40.0;
    double period = 60.0;
    double periodSaved = 60.0;
    double samplePeriod = 0.125;
    double samplePeriodSaved = 0.125;
    std::array<double, 30> history{};
    double temperature = 0.0;
    char requestByte = 't';
    QByteArray rxText; // Windows-1252 bytes
    bool unitSeconds = true;
    bool unitSecondsSaved = true;
    bool unitMinutes = false;
    bool unitMinutesSaved = false;
    bool unitHours = false;
    bool unitHoursSaved = false;
    bool unitDays = false;
    bool unitDaysSaved = false;
    char fieldSeparator = '\t';
    char lineEndCR = '\r';
    char lineEndLF = '\n';
    bool logging = false;
    QByteArray previousTimeText; // Windows-1252 bytes
    double plotY = 0.0;
    double tempStep = 0.0;
    double timeStep = 0.0;
    FileHandle logFile = kNoFile;
    QByteArray currentTimeText; // Windows-1252 bytes
    // The log records only what was measured: good readings since start-up
    // (counted up to 30, when the mean no longer holds the initial zeros)
    // and whether one has come since the last record.
    int goodReadings = 0;
    bool readingSinceRecord = false;
};

// The single instance, alive for the whole run.
extern AcquisitionState acq;

// Module initialisation: runs before the window exists. Also puts every
// field back to its initial value, which tests use between cases.
void initialiseAcquisitionState();
