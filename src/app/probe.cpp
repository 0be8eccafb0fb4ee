/*
 * Tries an instrument's profile on a live line: sends its request, or just listens when the
 * profile is of the Lines kind, then prints the bytes, the time taken and the number read from
 * them. runProbe drives a serial or a network line through the one InstrumentLine interface, one
 * exchange after another. Its waits go through waitFor, which runs a nested event loop so that the
 * line's signals are delivered while it waits. Replies are cut by ReplyAssembler for the Orvalle
 * kind and by ReplyLines for the others. instrumentList shares kindText and opens no port.
 */
#include "app/probe.h"

#include "core/replyassembler.h"
#include "core/replylines.h"
#include "platform/serial/serialerror.h"
#include "platform/serial/serialline.h"
#include "platform/serial/socketline.h"
#include "platform/system/syscalls.h"
#include "platform/text/cp1252.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

namespace {
constexpr int kExchanges = 5;

void print(std::FILE *out, const QString &line)
{
    const QByteArray text = line.toLocal8Bit();
    std::fprintf(out, "%s\n", text.constData());
    // Flushed line by line, so a pipe or a log file shows each exchange as it happens.
    std::fflush(out);
}

QString kindText(const InstrumentProfile &p)
{
    switch (p.kind) {
    case InstrumentProfile::Kind::Orvalle: return QStringLiteral("orvalle, toutes les %1 ms").arg(p.periodMs);
    case InstrumentProfile::Kind::Poll:
        return QStringLiteral("poll, toutes les %1 ms, délai %2 ms").arg(p.periodMs).arg(p.timeoutMs);
    case InstrumentProfile::Kind::Lines: return QStringLiteral("lines, une ligne attendue toutes les %1 ms").arg(p.periodMs);
    }
    return {};
}

// Runs the event loop until `done` says so or `ms` have passed; true when
// done. `done` is asked at each reception, and every few milliseconds (a
// short reply is whole once the line is quiet).
bool waitFor(int ms, const std::function<bool()> &done, InstrumentLine &line)
{
    // Asked before any signal is connected: a line that opened at once has nothing more to
    // announce.
    if (done())
        return true;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    tick.start();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const QMetaObject::Connection c1 = QObject::connect(&line, &InstrumentLine::received, &loop, [&] {
        if (done())
            loop.quit();
    });
    const QMetaObject::Connection c2 = QObject::connect(&line, &InstrumentLine::openChanged, &loop, [&] {
        if (done())
            loop.quit();
    });
    // A lost line ends the wait whatever `done` says.
    const QMetaObject::Connection c3 = QObject::connect(&line, &InstrumentLine::lost, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    QObject::disconnect(c3);
    // Asked afresh, since the timer or a lost line may have ended the loop. `done` may read the
    // line, so this last call can still complete a reply.
    return done();
}
} // namespace

QString instrumentList()
{
    QString text;
    for (const QString &name : builtInInstruments()) {
        const ProfileLoad p = loadInstrumentProfile(name);
        text += QStringLiteral("%1\tintégré\t%2\n").arg(name, p.profile ? kindText(*p.profile) : QString());
    }
    const QString folder = userInstrumentFolder();
    for (const QString &name : userInstruments()) {
        // Loaded by its full path, so the file listed is the one checked; a refused profile keeps
        // its row, with the reason in the third column.
        const ProfileLoad p = loadInstrumentProfile(folder + QLatin1Char('/') + name + QStringLiteral(".ini"));
        text += QStringLiteral("%1\t%2\t%3\n")
                    .arg(name, folder + QLatin1Char('/') + name + QStringLiteral(".ini"),
                         p.profile ? kindText(*p.profile) : QStringLiteral("refusé : ") + p.problem.text());
    }
    return text;
}

int runProbe(const InstrumentProfile &profile, const LineSettings &settings, const RegionalSettings &region,
             std::FILE *out)
{
    std::unique_ptr<InstrumentLine> line;
    if (isNetworkPort(settings.port))
        line = std::make_unique<SocketLine>();
    else
        line = std::make_unique<SerialLine>();
    line->settings = profile.applyTo(settings);

    print(out, QStringLiteral("port %1, profil %2 (%3)").arg(settings.port, profile.shownName(), kindText(profile)));
    QString lostWhy;
    // Connected before open(), so a loss announced during the opening is kept. An empty text means
    // that no reason was given so far.
    QObject::connect(line.get(), &InstrumentLine::lost, line.get(), [&](const QString &why) { lostWhy = why; });
    try {
        line->open();
    } catch (const SerialLineError &e) {
        print(out, QStringLiteral("impossible d'ouvrir le port %1 : %2").arg(settings.port, e.message()));
        return 1;
    }
    // The condition also ends on a loss, hence the second isOpen(). The extra second leaves time
    // for a connection timeout to be reported with its own reason.
    if (!waitFor(SocketLine::kConnectTimeoutMs + 1000, [&] { return line->isOpen() || !lostWhy.isEmpty(); }, *line)
        || !line->isOpen()) {
        print(out, QStringLiteral("impossible de joindre %1 : %2")
                       .arg(settings.port, lostWhy.isEmpty() ? QStringLiteral("pas de réponse") : lostWhy));
        return 1;
    }

    const bool polled = profile.kind != InstrumentProfile::Kind::Lines;
    // Generous, so a reply slower than the profile allows is still seen.
    const int waitMs = polled ? std::max(3 * profile.timeoutMs, 1000) : std::max(3 * profile.periodMs, 3000);
    ReplyLines lines(profile.end);
    ReplyAssembler assembler;
    int readings = 0;
    QByteArray chunk;
    QElapsedTimer clock;
    clock.start();
    qint64 lastRequestMs = -1;
    for (int i = 1; i <= kExchanges; ++i) {
        // Requests keep the profile's pace.
        if (polled && lastRequestMs >= 0) {
            // With a period of 1000 ms, a request sent at 200 and the clock at 900, 300 ms remain.
            // After a reply slower than the period this is negative and the next request leaves at
            // once.
            const qint64 due = lastRequestMs + profile.periodMs - clock.elapsed();
            if (due > 0)
                waitFor(int(due), [] { return false; }, *line);
        }
        if (!line->isOpen())
            break;
        QString exchange = QStringLiteral("%1. ").arg(i);
        const qint64 startMs = clock.elapsed();
        if (polled) {
            lastRequestMs = startMs;
            try {
                line->write(profile.request.constData(), int(profile.request.size()));
            } catch (const SerialLineError &e) {
                print(out, exchange + QStringLiteral("envoi impossible : %1").arg(e.message()));
                break;
            }
            exchange += QStringLiteral("envoyé « %1 » ; ").arg(escapedBytes(profile.request));
        }
        QByteArray received;
        std::vector<QByteArray> replies;
        std::optional<QByteArray> reply;
        // More than a test: it reads what has arrived, so each call moves the reply forward. It is
        // also true once the line is closed, so the code after the wait looks at `reply` itself.
        const auto complete = [&] {
            if (line->isOpen() && line->inputWaiting()) {
                line->read(chunk, SocketLine::kBufferBytes);
                received += chunk;
                if (profile.kind == InstrumentProfile::Kind::Orvalle) {
                    if (!reply)
                        reply = assembler.feed(chunk, monotonicNs());
                } else {
                    lines.feed(chunk, replies);
                    // One chunk may hold several lines; the first is the reply, while `received`
                    // keeps all the bytes for display.
                    if (!replies.empty() && !reply)
                        reply = replies.front();
                }
            }
            // Run even when nothing new came: the time passed alone can end a short reply.
            if (!reply && profile.kind == InstrumentProfile::Kind::Orvalle && !received.isEmpty())
                reply = assembler.expire(monotonicNs());
            return reply.has_value() || !line->isOpen();
        };
        waitFor(waitMs, complete, *line);
        const qint64 tookMs = clock.elapsed() - startMs;
        if (!reply) {
            exchange += received.isEmpty()
                            ? QStringLiteral("rien reçu en %1 ms").arg(tookMs)
                            : QStringLiteral("reçu « %1 » sans fin de réponse en %2 ms").arg(escapedBytes(received)).arg(tookMs);
            print(out, exchange);
            if (!line->isOpen())
                break;
            continue;
        }
        exchange += QStringLiteral("reçu « %1 » en %2 ms").arg(escapedBytes(received)).arg(tookMs);
        // Possible because the wait is longer than the profile's timeout: at 500 ms, a reply after
        // 800 is still read, but marked as late.
        if (polled && tookMs > profile.timeoutMs)
            exchange += QStringLiteral(" (plus que le délai du profil, %1 ms)").arg(profile.timeoutMs);
        std::optional<double> value;
        QString why;
        if (profile.kind == InstrumentProfile::Kind::Orvalle) {
            const QByteArray text = reply->left(ReplyAssembler::kReplyLength);
            // The comma is the instrument's own, whatever the region. With scale 2 and offset 1, a
            // reply of 21,5 gives 44.
            value = parseNumber(fromCp1252(text), QLatin1Char(','));
            if (value)
                value = *value * profile.scale + profile.offset;
            else
                why = QStringLiteral("« %1 » n'est pas un nombre").arg(escapedBytes(text));
        } else {
            const ReplyReading r = readReply(profile, *reply);
            value = r.value;
            why = r.why;
        }
        if (value) {
            ++readings;
            // QString::number writes a point in every locale, so the region's separator is put in
            // afterwards.
            exchange += QStringLiteral(" ; mesure %1").arg(QString::number(*value, 'g', 10).replace(QLatin1Char('.'), region.decimalSeparator));
        } else {
            exchange += QStringLiteral(" ; aucune mesure : %1").arg(why);
        }
        print(out, exchange);
        // What came after the reply belongs to no later exchange.
        lines.reset();
        assembler.reset();
    }
    // Said once, after the exchanges, whichever of them the loss interrupted.
    if (!lostWhy.isEmpty())
        print(out, QStringLiteral("liaison perdue : %1").arg(lostWhy));
    print(out, QStringLiteral("%1 mesure%2 sur %3 essais.").arg(readings).arg(readings > 1 ? "s" : "").arg(kExchanges));
    line->close();
    return readings > 0 ? 0 : 1;
}
