#pragma once
// The instrument simulator (tools/simulator) run from a test: it creates a
// pseudo-terminal, answers "t" like the instrument and logs every byte it
// receives, so a test can check what the program sent and when.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

class MainWindow;

class Simulator {
public:
    // Starts <tools dir>/simulator with args and waits for its path line.
    explicit Simulator(const QStringList &args = {});
    ~Simulator(); // quits it and waits
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    QString path() const; // "/dev/pts/N"
    bool isRunning() const;
    void command(const QByteArray &line);       // writes line + '\n' to its stdin; returns once applied
    QByteArray received() const;                // every byte received so far (from its log)
    std::vector<qint64> requestTimesNs() const; // monotonic arrival time of each 't'

private:
    struct LogEntry {
        qint64 ns;
        char byte;
    };
    std::vector<LogEntry> log() const;

    std::unique_ptr<QProcess> process_;
    QTemporaryDir dir_;
    QString logPath_;
    QString path_;
};

// Gives the window the simulator's port, as --port does, clicks "Ouvrir Port
// COM" and waits until the port is open. Fails like ASSERT_*: wrap in
// ASSERT_NO_FATAL_FAILURE.
void openPortOn(MainWindow &window, const Simulator &sim);
// Gives the window a port, as --port does.
void usePort(MainWindow &window, const QString &port);
