#pragma once
// The link to the instrument: it owns the serial line, asks for a reading
// with the byte 't' every 30 ms while the line is open, puts the replies
// back together (adapters deliver them in pieces) and reads each one as a
// number written with a decimal comma. When the line fails (an adapter
// pulled out), it waits for the instrument to come back and goes on by
// itself, with the same settings.
// Another instrument's profile changes what is sent and how often, what
// ends a reply and where its number is; an instrument that writes lines by
// itself is sent nothing.
#include "core/devicewatch.h"
#include "core/instrumentprofile.h"
#include "core/replyassembler.h"
#include "core/replylines.h"
#include "platform/serial/serialline.h"

#include <vector>

class SocketLine;

#include <QByteArray>
#include <QObject>

class QTimer;

class InstrumentLink : public QObject {
    Q_OBJECT
public:
    static constexpr int kRequestIntervalMs = 30;
    static constexpr char kRequest = 't';

    explicit InstrumentLink(QObject *parent = nullptr);

    // The settings chosen for the line (the dialog's, the remembered ones);
    // the profile's own line settings replace them when the line opens.
    const LineSettings &settings() const { return chosen_; }
    void setSettings(const LineSettings &settings);
    // The instrument's profile; the bench's own instrument until set. Takes
    // effect at once, the line open or not.
    void setProfile(const InstrumentProfile &profile);
    const InstrumentProfile &profile() const { return profile_; }
    // The line is open and the requests run.
    bool isOpen() const { return line_->isOpen(); }
    // How long a network port waits before it tries to connect again.
    static constexpr int kReconnectMs = 2000;
    // Between open() and close(): the line is open, or it failed and the
    // link waits for the instrument to come back.
    bool isStarted() const { return started_; }
    bool isWaiting() const { return started_ && !line_->isOpen(); }
    // Opens the line and starts the requests; closes it and stops them (and
    // any wait). Both throw SerialLineError, and a failure leaves everything
    // as it was.
    void open();
    void close();
    // Opens the line, or, when there is no device at its path yet, waits
    // for one to appear as after a failure. Throws SerialLineError for any
    // other failure.
    void openOrWait();

    // Where the system's serial devices come from (tests give their own).
    void setDeviceEnumeration(DeviceEnumeration enumeration);

signals:
    // A reply read as a number.
    void readingTaken(double value);
    // A reply that is not a number (its first four bytes, Windows-1252), or
    // a reception that could not be read (empty).
    void replyRefused(const QByteArray &reply);
    // Why, for a profile's reply (its line, whole) and the reason in French.
    void replyRefusedBecause(const QByteArray &reply, const QString &why);
    // A request went unanswered within the profile's time-out.
    void replyMissing();
    // The line failed: a request could not be written, or the line has gone
    // (then it is closed already). The message is the serial line's;
    // `error` the system's error number behind it (0 when none).
    void lineFailed(const QString &message, int error);
    // The line opened or closed; a request is on its way; bytes are waiting.
    void openChanged(bool open);
    void transmitting(bool busy);
    void receiving(bool busy);
    // The line went away and the link now waits for the instrument; it came
    // back (at `path`, the same device) and the requests go on.
    void lineLost();
    void lineBack(const QString &path);

private:
    void request();
    void receive(int count);
    void take(const QByteArray &reply);
    void armQuietTimer();
    void quietTimeout();
    void resetReplies();
    void takeLine(const QByteArray &line);
    void replyTimedOut();
    bool usesProfileReplies() const { return profile_.kind != InstrumentProfile::Kind::Orvalle; }
    void lost(const QString &message, int error);
    void tryBack(const QString &path);
    void useLineFor(const QString &port);
    void wire(InstrumentLine *line);
    void lineOpened(bool open);

    SerialLine *serial_;
    SocketLine *socket_ = nullptr; // made for the first tcp:// port
    InstrumentLine *line_;         // the one of the two in use
    QTimer *reconnect_;
    QTimer *requests_;
    QTimer *quiet_;
    QTimer *replyTimeout_;
    ReplyAssembler replies_;
    ReplyLines lines_;
    std::vector<QByteArray> taken_; // reused between receptions
    InstrumentProfile profile_;
    LineSettings chosen_;
    bool awaiting_ = false; // a request of the profile waits for its reply
    QByteArray received_; // reused between receptions
    DeviceWatch *watch_;
    DeviceIdentity identity_;
    bool started_ = false;
    bool connectPending_ = false; // a network line connects: its opening is a return
    bool outageSaid_ = false;     // a network outage is said once, not at each try
};
