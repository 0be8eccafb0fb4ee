#pragma once
// How to talk to an instrument: what to send and how often, what ends a
// reply, where the number is in it, and the line's settings it needs. A
// profile is a small INI file; three are built in, and the bench's own
// instrument ("orvalle": the byte 't' every 30 ms, four-character replies
// with a decimal comma) is the default.
#include "platform/serial/serialline.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

struct InstrumentProfile {
    enum class Kind {
        Orvalle, // the bench's instrument: 't', four characters, a decimal comma
        Poll,    // `request` sent every period, one reply each
        Lines,   // nothing sent: the instrument writes lines by itself
    };
    static constexpr int kMaxReplyBytes = 4096;
    static constexpr int kMaxMean = 1000;

    QString name = QStringLiteral("orvalle"); // a built-in's name, or the file's base name
    QString file;                            // the file it was read from (empty: built in)
    Kind kind = Kind::Orvalle;
    QByteArray request = QByteArrayLiteral("t");
    QByteArray end;    // empty: CR or LF, either one
    QString reply;     // a regular expression; empty: the first number
    QRegularExpression replyPattern; // `reply`, compiled
    int periodMs = 30; // between requests; for Lines, the pace expected
    int timeoutMs = 30;
    int mean = 30;
    // Given by the profile, they replace the dialog's settings (their texts
    // are the line settings' table texts).
    std::optional<QString> baudRate;
    std::optional<int> customBaudRate;
    std::optional<QString> dataBits, parity, stopBits, flowControl;
    double scale = 1.0;
    double offset = 0.0;
    std::optional<double> min, max;

    bool isDefault() const { return name == QLatin1String("orvalle") && file.isEmpty(); }
    // Where the program shows it: the built-in's name, or the file's path.
    QString shownName() const { return file.isEmpty() ? name : file; }
    // The dialog's settings with the profile's in their place.
    LineSettings applyTo(LineSettings chosen) const;
    // True when the profile sets every line setting itself.
    bool overridesLine() const { return baudRate || dataBits || parity || stopBits || flowControl; }
};

// Why a profile is refused: the file (or the built-in's name), the line
// (0: the file as a whole) and what is wrong, in French.
struct ProfileProblem {
    QString file;
    int line = 0;
    QString what;
    // "profil d'instrument FILE, ligne N : WHAT"
    QString text() const;
};

struct ProfileLoad {
    std::optional<InstrumentProfile> profile;
    ProfileProblem problem; // when there is no profile
};

// Reads a profile's text. `file` names it in refusals; `name` is what the
// profile is called.
ProfileLoad parseInstrumentProfile(const QByteArray &text, const QString &file, const QString &name);

// The built-in profiles, in the order they are listed.
QStringList builtInInstruments();
// A built-in's text, commented (empty for an unknown name).
QByteArray builtInInstrumentText(const QString &name);
// $XDG_CONFIG_HOME/orvalle/instruments (~/.config/... when unset).
QString userInstrumentFolder();
// The user's profiles there, by name (NAME.ini), sorted.
QStringList userInstruments();
// A profile by name (a built-in, then the user's folder) or by file (a
// path: it holds a '/' or ends with .ini).
ProfileLoad loadInstrumentProfile(const QString &nameOrFile);
// The text of a profile by name or file, as --show-instrument prints it;
// nothing for one that cannot be found or read.
std::optional<QByteArray> instrumentText(const QString &nameOrFile);

// The bytes a profile's text stands for: \r \n \t \\ \xHH; nothing for a
// bad escape (`why` says which).
std::optional<QByteArray> unescapeProfileBytes(const QString &text, QString *why = nullptr);
// Control bytes written as escapes (\r, \n, \t, \\, \xHH), as the probe prints them.
QString escapedBytes(const QByteArray &bytes);

// What a profile takes from one reply or line.
struct ReplyReading {
    std::optional<double> value;
    QString why; // French, when there is no value
};
ReplyReading readReply(const InstrumentProfile &profile, const QByteArray &reply);

// How a profile is remembered: empty for the default, its name for a
// built-in or one of the user's folder, else its file's absolute path.
QString rememberedInstrument(const InstrumentProfile &profile);
