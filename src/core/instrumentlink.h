#pragma once
// The link to the instrument: it owns the serial line, asks for a reading
// with the byte 't' every 30 ms while the line is open, puts the replies
// back together (adapters deliver them in pieces) and reads each one as a
// number written with a decimal comma.
#include "core/replyassembler.h"
#include "platform/serial/serialline.h"

#include <QByteArray>
#include <QObject>

class QTimer;

class InstrumentLink : public QObject {
    Q_OBJECT
public:
    static constexpr int kRequestIntervalMs = 30;
    static constexpr char kRequest = 't';

    explicit InstrumentLink(QObject *parent = nullptr);

    const LineSettings &settings() const { return line_->settings; }
    void setSettings(const LineSettings &settings) { line_->settings = settings; }
    bool isOpen() const { return line_->isOpen(); }
    // Opens the line and starts the requests; closes it and stops them.
    // Both throw SerialLineError, and a failure leaves everything as it was.
    void open();
    void close();

signals:
    // A reply read as a number.
    void readingTaken(double value);
    // A reply that is not a number (its first four bytes, Windows-1252), or
    // a reception that could not be read (empty).
    void replyRefused(const QByteArray &reply);
    // The line failed: a request could not be written, or the line has gone
    // (then it is closed already). The message is the serial line's.
    void lineFailed(const QString &message);
    // The line opened or closed; a request is on its way; bytes are waiting.
    void openChanged(bool open);
    void transmitting(bool busy);
    void receiving(bool busy);

private:
    void request();
    void receive(int count);
    void take(const QByteArray &reply);
    void armQuietTimer();
    void quietTimeout();
    void resetReplies();

    SerialLine *line_;
    QTimer *requests_;
    QTimer *quiet_;
    ReplyAssembler replies_;
    QByteArray received_; // reused between receptions
};
