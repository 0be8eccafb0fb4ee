#pragma once
// Other makers' instruments (tools/instruments.py) run from a test: an SCPI
// meter, a temperature controller, a device that prints lines by itself,
// on a pseudo-terminal or behind a raw TCP device server on 127.0.0.1.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

class InstrumentSimulator {
public:
    // Starts `tools/instruments.py KIND ARGS...` and waits for its address.
    explicit InstrumentSimulator(const QString &kind, const QStringList &args = {});
    ~InstrumentSimulator(); // quits it and waits
    InstrumentSimulator(const InstrumentSimulator &) = delete;
    InstrumentSimulator &operator=(const InstrumentSimulator &) = delete;

    // "/dev/pts/N", or "tcp://127.0.0.1:PORT" with --tcp.
    QString address() const { return address_; }
    // Writes a command (every 2, drop 3000, mute...) and returns once applied.
    void command(const QByteArray &line);

    struct Stats {
        qint64 requests = -1;  // requests seen
        qint64 replies = -1;   // replies or lines sent whole
        qint64 wrongLine = -1; // krdg: requests on a line at other settings
        qint64 bytes = -1;     // bytes written to the program
    };
    Stats stats();

private:
    QStringList commandAnswer(const QByteArray &line);

    std::unique_ptr<QProcess> process_;
    QString address_;
};
