// The Prometheus endpoint: the exposition it writes (checked by promtool),
// its HTTP answers, what hostile clients cannot do to it, and a real
// Prometheus server reading it. Everything on 127.0.0.1.
#include "live/metricsserver.h"

#include "core/version.h"
#include "eventwait.h"
#include "prometheusserver.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <clocale>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The base snapshot that most exposition cases and the HTTP tests start from. The alarm fields and
// repliesCanGoMissing are left at LiveSnapshot's defaults, for which the expected samples hold no
// alarm and no missing-replies lines. The time is in milliseconds and the exposition gives
// seconds: 1765500000123 is expected as 1765500000.123.
LiveSnapshot instrumentUp()
{
    LiveSnapshot s;
    s.instrumentUp = true;
    s.hasTemperature = true;
    s.temperature = 21.5;
    s.lastReadingMs = 1765500000123;
    s.recording = true;
    s.recordsWritten = 12;
    s.repliesRefused = 3;
    s.lineOutages = 1;
    return s;
}

// The instrument went away: the snapshot still holds the last temperature,
// which must not be shown as current.
LiveSnapshot instrumentAway()
{
    // hasTemperature stays true from the copy, so the temperature has to be withheld because
    // instrumentUp is false, not for want of a value.
    LiveSnapshot s = instrumentUp();
    s.instrumentUp = false;
    s.temperature = 19.25;
    // Seven milliseconds past the second: the fraction must keep its leading zeros, 1765500000.007
    // and not 1765500000.7.
    s.lastReadingMs = 1765500000007;
    s.recordsWritten = 40;
    s.lineOutages = 2;
    return s;
}

std::string text(const QByteArray &b) { return b.toStdString(); }

// What promtool says of an exposition: nothing when it is sound.
QByteArray promtoolVerdict(const QByteArray &exposition)
{
    QProcess promtool;
    // Both output channels come back in one readAll, so a complaint counts whether promtool writes
    // it to its output or to its error channel.
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!promtool.waitForStarted(10000))
        return "promtool does not start: " + promtool.errorString().toUtf8();
    promtool.write(exposition);
    // promtool reads its standard input to the end; without this close it would go on waiting for
    // more and the wait below would run out its 30 seconds.
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(30000))
        return "promtool does not finish";
    QByteArray out = promtool.readAll();
    // The exit code makes the verdict non-empty even when promtool fails without a word, since
    // callers take an empty verdict as success.
    if (promtool.exitStatus() != QProcess::NormalExit || promtool.exitCode() != 0)
        out += "\n(exit code " + QByteArray::number(promtool.exitCode()) + ")";
    return out;
}

// --- The exposition --------------------------------------------------------

struct Sample {
    std::string name; // with its labels
    std::string value;
};

// One snapshot and the whole list of samples it must give. A family missing from the list must be
// missing from the exposition too, because the test also checks that no line is left over.
struct ExpositionCase {
    const char *what;
    LiveSnapshot snapshot;
    std::vector<Sample> samples; // in order
};

// The type expected on each family's TYPE line, keyed by the name without labels. The test looks
// families up with at(), which throws on an unknown key, so a family added to the cases needs its
// entry here.
const std::map<std::string, std::string> kTypes = {
    {"orvalle_temperature_celsius", "gauge"},
    {"orvalle_instrument_up", "gauge"},
    {"orvalle_last_reading_timestamp_seconds", "gauge"},
    {"orvalle_recording", "gauge"},
    {"orvalle_records_written_total", "counter"},
    {"orvalle_replies_refused_total", "counter"},
    {"orvalle_replies_missing_total", "counter"},
    {"orvalle_line_outages_total", "counter"},
    {"orvalle_alarm_active", "gauge"},
    {"orvalle_alarm_threshold_celsius", "gauge"},
    {"orvalle_build_info", "gauge"},
};

// The version is joined in as a string literal at compile time, so a new version needs no change
// in the cases. This sample closes every list below.
const std::string kBuildInfo = "orvalle_build_info{version=\"" ORVALLE_VERSION "\"}";

// Builds the table of cases by changing a few fields of a base snapshot, so that what differs from
// the base is what the case is about. The samples stand in the order the exposition must write
// them, with a family's labelled samples side by side.
std::vector<ExpositionCase> expositionCases()
{
    LiveSnapshot before; // nothing read yet
    LiveSnapshot noMeanYet = instrumentUp();
    noMeanYet.hasTemperature = false;
    noMeanYet.lastReadingMs = 1765500001000;
    noMeanYet.recording = false;
    // The largest value of an unsigned 64-bit counter, 2^64 - 1. Passed through a signed type on
    // its way to the text it would come out as -1.
    noMeanYet.recordsWritten = 18446744073709551615ULL;
    LiveSnapshot belowZero = instrumentUp();
    // Seventeen significant digits, as many as a double can need to be read back unchanged.
    // Written with six digits it would be -12.3457, another double, and the comparison would fail.
    belowZero.temperature = -12.345678901234567;
    LiveSnapshot inAlarm = instrumentUp();
    // The temperature stays at 21.5, above both limits, yet the low alarm is expected as active:
    // the exposition reports the state it is given and does not work it out from the limits.
    inAlarm.alarm = AlarmState::Low;
    inAlarm.alarmHigh = 8.0;
    inAlarm.alarmLow = 2.5;
    LiveSnapshot polled = instrumentUp(); // a profile that polls, with a time-out
    // This flag brings the missing-replies family into the exposition. The other cases leave it at
    // its default and expect no such family, not a zero.
    polled.repliesCanGoMissing = true;
    polled.repliesMissing = 7;
    LiveSnapshot alarmHighOnly = instrumentAway();
    alarmHighOnly.alarm = AlarmState::NoData;
    alarmHighOnly.alarmHigh = 37.0;
    return {
        {"instrument up with a temperature",
         instrumentUp(),
         {{"orvalle_temperature_celsius", "21.5"},
          {"orvalle_instrument_up", "1"},
          {"orvalle_last_reading_timestamp_seconds", "1765500000.123"},
          {"orvalle_recording", "1"},
          {"orvalle_records_written_total", "12"},
          {"orvalle_replies_refused_total", "3"},
          {"orvalle_line_outages_total", "1"},
          {kBuildInfo, "1"}}},
        {"instrument away: no temperature sample at all",
         instrumentAway(),
         {{"orvalle_instrument_up", "0"},
          {"orvalle_last_reading_timestamp_seconds", "1765500000.007"},
          {"orvalle_recording", "1"},
          {"orvalle_records_written_total", "40"},
          {"orvalle_replies_refused_total", "3"},
          {"orvalle_line_outages_total", "2"},
          {kBuildInfo, "1"}}},
        {"before any reading",
         before,
         {{"orvalle_instrument_up", "0"},
          {"orvalle_recording", "0"},
          {"orvalle_records_written_total", "0"},
          {"orvalle_replies_refused_total", "0"},
          {"orvalle_line_outages_total", "0"},
          {kBuildInfo, "1"}}},
        {"instrument up, its first mean not taken yet",
         noMeanYet,
         {{"orvalle_instrument_up", "1"},
          {"orvalle_last_reading_timestamp_seconds", "1765500001.000"},
          {"orvalle_recording", "0"},
          {"orvalle_records_written_total", "18446744073709551615"},
          {"orvalle_replies_refused_total", "3"},
          {"orvalle_line_outages_total", "1"},
          {kBuildInfo, "1"}}},
        {"a low alarm, both limits set",
         inAlarm,
         {{"orvalle_temperature_celsius", "21.5"},
          {"orvalle_instrument_up", "1"},
          {"orvalle_last_reading_timestamp_seconds", "1765500000.123"},
          {"orvalle_recording", "1"},
          {"orvalle_records_written_total", "12"},
          {"orvalle_replies_refused_total", "3"},
          {"orvalle_line_outages_total", "1"},
          {"orvalle_alarm_active{kind=\"high\"}", "0"},
          {"orvalle_alarm_active{kind=\"low\"}", "1"},
          {"orvalle_alarm_active{kind=\"nodata\"}", "0"},
          {"orvalle_alarm_threshold_celsius{kind=\"high\"}", "8"},
          {"orvalle_alarm_threshold_celsius{kind=\"low\"}", "2.5"},
          {kBuildInfo, "1"}}},
        {"no data, only a high limit: no low threshold",
         alarmHighOnly,
         {{"orvalle_instrument_up", "0"},
          {"orvalle_last_reading_timestamp_seconds", "1765500000.007"},
          {"orvalle_recording", "1"},
          {"orvalle_records_written_total", "40"},
          {"orvalle_replies_refused_total", "3"},
          {"orvalle_line_outages_total", "2"},
          {"orvalle_alarm_active{kind=\"high\"}", "0"},
          {"orvalle_alarm_active{kind=\"low\"}", "0"},
          {"orvalle_alarm_active{kind=\"nodata\"}", "1"},
          {"orvalle_alarm_threshold_celsius{kind=\"high\"}", "37"},
          {kBuildInfo, "1"}}},
        {"an instrument whose profile polls: its missing replies too",
         polled,
         {{"orvalle_temperature_celsius", "21.5"},
          {"orvalle_instrument_up", "1"},
          {"orvalle_last_reading_timestamp_seconds", "1765500000.123"},
          {"orvalle_recording", "1"},
          {"orvalle_records_written_total", "12"},
          {"orvalle_replies_refused_total", "3"},
          {"orvalle_replies_missing_total", "7"},
          {"orvalle_line_outages_total", "1"},
          {kBuildInfo, "1"}}},
        {"a temperature below zero with every digit",
         belowZero,
         {{"orvalle_temperature_celsius", "-12.345678901234567"},
          {"orvalle_instrument_up", "1"},
          {"orvalle_last_reading_timestamp_seconds", "1765500000.123"},
          {"orvalle_recording", "1"},
          {"orvalle_records_written_total", "12"},
          {"orvalle_replies_refused_total", "3"},
          {"orvalle_line_outages_total", "1"},
          {kBuildInfo, "1"}}},
    };
}

// A sample's value as Prometheus reads it: a plain number with a decimal
// point (never a comma), equal to the expected one.
void expectSameValue(const std::string &actual, const std::string &expected, const std::string &where)
{
    // Anchored at both ends, so a comma, a unit, a leading plus, NaN or Inf all fail here, before
    // the numbers are compared.
    static const QRegularExpression number(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?$"));
    EXPECT_TRUE(number.match(QString::fromStdString(actual)).hasMatch()) << where << ": value " << actual;
    const double a = QByteArray::fromStdString(actual).toDouble();
    const double e = QByteArray::fromStdString(expected).toDouble();
    EXPECT_EQ(a, e) << where << ": value " << actual << ", expected " << expected;
}

// The region must not reach the numbers: the program runs under the user's
// (a French one writes 21,5).
class FrenchRegion {
public:
    // setlocale with a null pointer asks for the current locale and changes nothing. The name is
    // copied into a string because a later setlocale call may overwrite the buffer it points to.
    FrenchRegion() : numeric_(std::setlocale(LC_NUMERIC, nullptr))
    {
        // Two separate settings: QLocale's default governs Qt's locale-aware formatting,
        // LC_NUMERIC governs the C library's, such as printf. A number could pick up a comma
        // through either one.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"); // where the system has it
    }
    // Runs on every way out of the test, also when an ASSERT returns early, so the French
    // LC_NUMERIC does not leak into the tests that follow in the same process.
    ~FrenchRegion()
    {
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_NUMERIC, numeric_.c_str());
    }

private:
    std::string numeric_;
};

TEST(MetricsExposition, EachSnapshotGivesItsSamplesEachWithHelpAndTypeAndPromtoolFindsNothing)
{
    // Must be in place before metricsExposition is called, since the region matters while the
    // numbers are being written.
    FrenchRegion region;
    for (const ExpositionCase &c : expositionCases()) {
        SCOPED_TRACE(c.what);
        const QByteArray exposition = metricsExposition(c.snapshot);
        // The code below cuts one character off the end and splits at line feeds. It is an ASSERT
        // because without a final line feed that cut would take away part of the last sample.
        ASSERT_TRUE(exposition.endsWith('\n'));
        QStringDecoder utf8(QStringDecoder::Utf8);
        // The decoder works lazily: turning its result into a QString is what runs the decoding,
        // so this has to come before hasError is asked.
        EXPECT_FALSE(QString(utf8.decode(exposition)).isEmpty());
        EXPECT_FALSE(utf8.hasError()) << "not UTF-8";

        const QList<QByteArray> lines = exposition.chopped(1).split('\n');
        // Each family: its HELP, its TYPE, then its samples (one, or one per
        // label value); nothing else.
        qsizetype at = 0;
        std::string family;
        for (const Sample &expected : c.samples) {
            const std::string sampleFamily = expected.name.substr(0, expected.name.find('{'));
            // HELP and TYPE are expected once, when the family changes. The three
            // orvalle_alarm_active samples, for instance, share one pair and take five lines:
            // HELP, TYPE, then high, low and nodata.
            if (sampleFamily != family) {
                family = sampleFamily;
                ASSERT_LT(at + 1, lines.size()) << text(exposition);
                const std::string help = text(lines[at++]);
                const std::string helpStart = "# HELP " + family + " ";
                EXPECT_EQ(help.substr(0, helpStart.size()), helpStart);
                EXPECT_GT(help.size(), helpStart.size() + 10) << "a help text that says something: " << help;
                EXPECT_EQ(text(lines[at++]), "# TYPE " + family + " " + kTypes.at(family));
            }
            ASSERT_LT(at, lines.size()) << text(exposition);
            const std::string sample = text(lines[at++]);
            // The last space parts the name from the value. If a timestamp followed, as in "x 21.5
            // 1765500000123", the name part would be "x 21.5" and the comparison below would fail.
            const size_t space = sample.rfind(' ');
            ASSERT_NE(space, std::string::npos) << sample;
            EXPECT_EQ(sample.substr(0, space), expected.name); // no timestamp, no other label
            expectSameValue(sample.substr(space + 1), expected.value, expected.name);
        }
        EXPECT_EQ(at, lines.size()) << "nothing else: " << text(exposition);
        EXPECT_EQ(promtoolVerdict(exposition), QByteArray()) << text(exposition);
    }
}

// --- HTTP ------------------------------------------------------------------

// A client of the endpoint in the test's thread: writes what it is given,
// keeps all it receives, and notes when the connection ends.
class Client {
public:
    // Returns before the connection is made. The signals arrive while the event loop runs, so a
    // test has to wait with waitFor before it looks at the client's state.
    explicit Client(quint16 port)
    {
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { received_ += socket_.readAll(); });
        QObject::connect(&socket_, &QTcpSocket::disconnected, [this] { closed_ = true; });
        QObject::connect(&socket_, &QTcpSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
            // Whatever arrived ahead of the error is taken first, so that an answer followed by
            // the end of the connection is kept whole.
            received_ += socket_.readAll();
            // A connection that was refused emits no disconnected signal, so the end is noted
            // here. When the socket is not yet unconnected, the disconnected handler does it.
            if (socket_.state() == QAbstractSocket::UnconnectedState)
                closed_ = true;
        });
        socket_.connectToHost(QHostAddress::LocalHost, port);
    }
    // May be called right after construction: the socket keeps the bytes in its buffer until the
    // connection is up.
    void send(const QByteArray &bytes) { socket_.write(bytes); }
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    bool closed() const { return closed_; }
    // True once the buffer has been handed to the system, which does not mean that the server has
    // read it. It is also true for a client that has sent nothing.
    bool sent() const { return socket_.bytesToWrite() == 0; }
    void close() { socket_.abort(); }
    const QByteArray &received() const { return received_; }

private:
    QTcpSocket socket_;
    QByteArray received_;
    bool closed_ = false;
};

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    QByteArray body;
    // A missing header reads as an empty string, so comparing it with an expected value fails
    // plainly and adds no entry to the map.
    std::string header(const std::string &name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Returns status 0 for anything that is not a full header block with an HTTP/1.1 status line, so a
// cut or empty answer fails a test's status check without a special case.
HttpResponse parseResponse(const QByteArray &raw)
{
    HttpResponse r;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return r;
    // Split at line feeds; the carriage return left at the end of each line goes with trimmed().
    const QList<QByteArray> lines = raw.left(end).split('\n');
    const QList<QByteArray> statusLine = lines[0].trimmed().split(' ');
    if (statusLine.size() < 2 || statusLine[0] != "HTTP/1.1")
        return r;
    r.status = statusLine[1].toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            r.headers[line.left(colon).toLower().toStdString()] = line.mid(colon + 1).trimmed().toStdString();
    }
    // All that follows the blank line, without cutting at Content-Length, so bytes sent beyond the
    // announced length show up when the body is compared.
    r.body = raw.mid(end + 4);
    return r;
}

// Sends `request` in `pieces` writes, each handed to the system before the
// next, and returns what came back once the server closed the connection.
HttpResponse exchange(quint16 port, const QByteArray &request, int pieces = 1)
{
    Client client(port);
    // Rounded up, so no more than `pieces` writes are made. The 33-byte request sent in 9 pieces
    // gives (33 + 8) / 9 = 4: eight writes of 4 bytes and one of 1.
    const qsizetype step = (request.size() + pieces - 1) / pieces;
    for (qsizetype at = 0; at < request.size(); at += step) {
        client.send(request.mid(at, step));
        EXPECT_TRUE(waitFor([&] { return client.connected() && client.sent(); }, 10000));
    }
    // The close marks the end of the answer, so this relies on the server ending each connection
    // after one reply.
    EXPECT_TRUE(waitFor([&] { return client.closed(); }, 15000)) << "the server did not close the connection";
    return parseResponse(client.received());
}

class MetricsEndpoint : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so runs side by side do not clash. An empty
        // reason means success; a failed ASSERT in SetUp keeps the test body from running.
        const QString reason = server.listen(QHostAddress::LocalHost, 0);
        ASSERT_TRUE(reason.isEmpty()) << reason.toStdString();
        ASSERT_NE(server.port(), 0);
        server.publish(instrumentUp());
    }
    MetricsServer server;
};

// Which checks the body gets: equal to the exposition, absent (HEAD), or some text whose wording
// is left free.
enum class Body { Exposition, None, Text };

struct RouteCase {
    const char *what;
    QByteArray request;
    int pieces;
    int status;
    Body body;
};

TEST_F(MetricsEndpoint, AnswersMetricsAndRefusesEveryOtherRequestWithItsStatus)
{
    const QByteArray exposition = metricsExposition(instrumentUp());
    const std::vector<RouteCase> cases = {
        {"GET /metrics", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n", 1, 200, Body::Exposition},
        {"GET /metrics with a query, HTTP/1.0", "GET /metrics?name[]=up HTTP/1.0\r\n\r\n", 1, 200, Body::Exposition},
        {"GET /metrics in pieces, a blank line first, bare LFs", "\r\nGET /metrics HTTP/1.1\nHost: a\n\n", 9, 200,
         Body::Exposition},
        {"HEAD /metrics", "HEAD /metrics HTTP/1.1\r\n\r\n", 1, 200, Body::None},
        {"another path", "GET /other HTTP/1.1\r\n\r\n", 1, 404, Body::Text},
        {"a path that starts like it", "GET /metricsx HTTP/1.1\r\n\r\n", 1, 404, Body::Text},
        {"the root", "GET / HTTP/1.1\r\n\r\n", 1, 404, Body::Text},
        {"POST /metrics", "POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 1, 405, Body::Text},
        {"PUT /metrics", "PUT /metrics HTTP/1.0\r\n\r\n", 1, 405, Body::Text},
        {"no version", "GET /metrics\r\n\r\n", 1, 400, Body::Text},
        {"a word too many", "GET /metrics HTTP/1.1 x\r\n\r\n", 1, 400, Body::Text},
        {"a path without its slash", "GET metrics HTTP/1.1\r\n\r\n", 1, 400, Body::Text},
        {"a method that is no token", "G@T /metrics HTTP/1.1\r\n\r\n", 1, 400, Body::Text},
        {"not HTTP", "hello\r\n\r\n", 1, 400, Body::Text},
    };
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(c.what);
        const HttpResponse r = exchange(server.port(), c.request, c.pieces);
        EXPECT_EQ(r.status, c.status);
        // Checked for refusals as well as for answers, HTTP/1.1 included, where a connection would
        // otherwise stay open by default.
        EXPECT_EQ(r.header("connection"), "close");
        if (c.status == 200) {
            EXPECT_EQ(r.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
        }
        // HTTP asks a 405 answer to name the methods that the resource does accept.
        if (c.status == 405) {
            EXPECT_EQ(r.header("allow"), "GET, HEAD");
        }
        switch (c.body) {
        case Body::Exposition:
            EXPECT_EQ(text(r.body), text(exposition));
            EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
            break;
        case Body::None: // HEAD: the length the body would have
            EXPECT_TRUE(r.body.isEmpty()) << text(r.body);
            EXPECT_EQ(r.header("content-length"), std::to_string(exposition.size()));
            break;
        case Body::Text:
            EXPECT_FALSE(r.body.isEmpty());
            EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
            break;
        }
    }
}

// Both requests go to the same server, so an exposition kept from the first scrape would show up
// in the second.
TEST_F(MetricsEndpoint, EachScrapeAnswersTheSnapshotLastPublished)
{
    EXPECT_EQ(text(exchange(server.port(), "GET /metrics HTTP/1.1\r\n\r\n").body),
              text(metricsExposition(instrumentUp())));
    server.publish(instrumentAway());
    EXPECT_EQ(text(exchange(server.port(), "GET /metrics HTTP/1.1\r\n\r\n").body),
              text(metricsExposition(instrumentAway())));
}

TEST(MetricsServerListen, APortAlreadyTakenIsRefusedInFrenchAndAnotherListenStillWorks)
{
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    MetricsServer server;
    // `other` holds the port for the whole test. The message has to name both the port and the
    // address, and after the refusal port() must read 0.
    EXPECT_EQ(server.listen(QHostAddress::LocalHost, other.serverPort()).toStdString(),
              "le port " + std::to_string(other.serverPort())
                  + " de 127.0.0.1 est déjà pris : pas de point de mesure pour Prometheus.");
    EXPECT_EQ(server.port(), 0);

    // Port 0: a free one, not the other listener's.
    const QString reason = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_TRUE(reason.isEmpty()) << reason.toStdString();
    EXPECT_NE(server.port(), 0);
    EXPECT_NE(server.port(), other.serverPort());
    server.publish(instrumentAway());
    EXPECT_EQ(text(exchange(server.port(), "GET /metrics HTTP/1.1\r\n\r\n").body),
              text(metricsExposition(instrumentAway())));
}

// An address the machine does not have is refused in French; the test
// binds to no address but the loopback, so the reason is asked of the words.
TEST(MetricsServerListen, AnAddressNotOnThisMachineIsRefusedInFrench)
{
    EXPECT_EQ(metricsListenRefusal(QAbstractSocket::SocketAddressNotAvailableError,
                                   QHostAddress(QHostAddress::LocalHostIPv6), 9101, QString())
                  .toStdString(),
              "l'adresse ::1 n'est pas une adresse de cette machine : pas de point de mesure pour Prometheus.");
    // An error without wording of its own falls back on the system's text, tidied to fit in one
    // sentence: the outer spaces go and the line feed with its space becomes a single space,
    // giving "Erreur inconnue".
    EXPECT_EQ(metricsListenRefusal(QAbstractSocket::UnknownSocketError, QHostAddress(QHostAddress::LocalHost), 9101,
                                   QStringLiteral("  Erreur\n inconnue "))
                  .toStdString(),
              "impossible d'écouter sur le port 9101 de 127.0.0.1 (Erreur inconnue) : pas de point de mesure pour "
              "Prometheus.");
}

TEST(MetricsServerListen, TwoServersOnPortZeroEachAnswerTheirOwnAndAGoneServerNoLongerListens)
{
    auto first = std::make_unique<MetricsServer>();
    MetricsServer second;
    ASSERT_TRUE(first->listen(QHostAddress::LocalHost, 0).isEmpty());
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost, 0).isEmpty());
    ASSERT_NE(first->port(), second.port());
    first->publish(instrumentUp());
    second.publish(instrumentAway());
    EXPECT_EQ(text(exchange(first->port(), "GET /metrics HTTP/1.1\r\n\r\n").body),
              text(metricsExposition(instrumentUp())));
    EXPECT_EQ(text(exchange(second.port(), "GET /metrics HTTP/1.1\r\n\r\n").body),
              text(metricsExposition(instrumentAway())));

    // Read before the reset, since the server object is gone after it.
    const quint16 gonePort = first->port();
    first.reset();
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, gonePort);
    EXPECT_FALSE(probe.waitForConnected(5000)) << "something still listens on the port of a destroyed server";
}

// --- Hostile clients ---------------------------------------------------------

// Stands for the polling in the test's (Qt) thread: a 30 ms timer whose
// longest gap is printed. Speed is measured in bench/, not asserted here.
class PollingStandIn {
public:
    // A gap is the time between two ticks, so the first tick merely starts the clock. With a free
    // event loop the gaps stay near 30 ms; a handler that held the thread for 200 ms would show as
    // a gap of about that length.
    PollingStandIn()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (since_.isValid())
                longestMs_ = std::max(longestMs_, since_.elapsed());
            since_.start();
        });
        timer_.start(30);
    }
    qint64 longestGapMs() const { return longestMs_; }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longestMs_ = 0;
};

// Status, body and announced length must all agree, so an answer cut short does not count as a
// scrape.
bool isWholeScrape(const Client &client, const QByteArray &exposition)
{
    const HttpResponse r = parseResponse(client.received());
    return r.status == 200 && r.body == exposition && r.header("content-length") == std::to_string(exposition.size());
}

// The steps build on each other: fill the server with idle clients, free some places, then send an
// oversized request and a burst of scrapes while 40 idle clients may still be held, and lastly see
// those ended and the server still answering.
TEST_F(MetricsEndpoint, SilentHalfAndOversizedClientsNeitherStopNorGrowItAndParallelScrapesAllGetTheirAnswer)
{
    PollingStandIn polling;
    const QByteArray exposition = metricsExposition(instrumentUp());
    const QByteArray scrape = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    // 80 clients (more than the server keeps open at once) that send nothing
    // or half a request: the first 40 leave, the others stay until the
    // server ends them.
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 80; ++i) {
        idle.push_back(std::make_unique<Client>(server.port()));
        // Odd clients send half a request line and even ones nothing, so the 40 that leave and the
        // 40 that stay are both an equal mix.
        if (i % 2)
            idle.back()->send("GET /metr");
    }
    ASSERT_TRUE(waitFor(
        [&] {
            // A client counts as connected once the system has completed the TCP handshake, which
            // can come before the server accepts it. All 80 can therefore get here although the
            // server holds fewer open.
            return std::all_of(idle.begin(), idle.end(), [](const auto &c) { return c->connected() && c->sent(); });
        },
        20000));
    // A scrape that comes while they fill every place is answered once
    // places free up.
    Client waiting(server.port());
    waiting.send(scrape);
    for (int i = 0; i < 40; ++i)
        idle[i]->close();
    EXPECT_TRUE(waitFor([&] { return waiting.closed(); }, 20000));
    EXPECT_TRUE(isWholeScrape(waiting, exposition)) << text(waiting.received());

    // A 200 kB header: 431, and the connection ends without the rest read.
    {
        Client big(server.port());
        big.send("GET /metrics HTTP/1.1\r\nX-Filler: " + QByteArray(200 * 1024, 'a') + "\r\n\r\n");
        EXPECT_TRUE(waitFor([&] { return big.closed(); }, 20000)) << "the server kept the oversized request open";
        // The failure message shows the first 200 bytes received, enough for the status line.
        EXPECT_EQ(parseResponse(big.received()).status, 431) << text(big.received().left(200));
    }

    // 200 scrapes at once.
    std::vector<std::unique_ptr<Client>> scrapes;
    for (int i = 0; i < 200; ++i) {
        scrapes.push_back(std::make_unique<Client>(server.port()));
        scrapes.back()->send(scrape);
    }
    EXPECT_TRUE(waitFor(
        [&] { return std::all_of(scrapes.begin(), scrapes.end(), [](const auto &c) { return c->closed(); }); }, 60000));
    // Counted rather than tested with all_of, so a failure tells how many of the 200 answers were
    // whole.
    const auto whole =
        std::count_if(scrapes.begin(), scrapes.end(), [&](const auto &c) { return isWholeScrape(*c, exposition); });
    EXPECT_EQ(whole, 200);

    // The clients that stayed silent are ended by the server (after about
    // ten seconds each).
    EXPECT_TRUE(waitFor(
        [&] { return std::all_of(idle.begin() + 40, idle.end(), [](const auto &c) { return c->closed(); }); }, 40000))
        << "the server keeps silent clients forever";

    // And it still answers.
    const HttpResponse after = exchange(server.port(), scrape);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(text(after.body), text(exposition));

    // Kept as a property in the test report and printed, with no limit set on it, because the
    // figure depends on the machine and its load.
    RecordProperty("longest_timer_gap_ms", std::to_string(polling.longestGapMs()));
    std::cout << "longest gap of the 30 ms timer in the test's thread: " << polling.longestGapMs() << " ms"
              << std::endl;
}

// --- A real Prometheus server ----------------------------------------------------

// Asks `expr` until `accept` takes its result (at most every 200 ms).
std::optional<std::vector<PrometheusServer::Sample>>
queryUntil(PrometheusServer &prometheus, const QString &expr,
           const std::function<bool(const std::vector<PrometheusServer::Sample> &)> &accept, int timeoutMs = 30000)
{
    std::optional<std::vector<PrometheusServer::Sample>> last;
    QElapsedTimer sinceAsked;
    const bool ok = waitFor(
        [&] {
            // waitFor tries this condition over and over; the timer holds the queries 200 ms
            // apart. It is not valid before the first query, so that one goes out at once.
            if (sinceAsked.isValid() && sinceAsked.elapsed() < 200)
                return false;
            sinceAsked.start();
            last = prometheus.query(expr);
            // A query that fails gives no result and is simply asked again until the time-out,
            // which also covers the time before the first scrape has been stored.
            return last && accept(*last);
        },
        timeoutMs);
    // On a time-out the last result is dropped even if there was one, so a caller that gets a
    // value knows that `accept` took it.
    return ok ? last : std::nullopt;
}

bool oneSample(const std::vector<PrometheusServer::Sample> &v) { return v.size() == 1; }

TEST(MetricsEndpointWithPrometheus, PrometheusReadsThePublishedTemperatureAndNoneOnceTheInstrumentIsAway)
{
    MetricsServer endpoint;
    ASSERT_TRUE(endpoint.listen(QHostAddress::LocalHost, 0).isEmpty());
    LiveSnapshot up = instrumentUp();
    // 23.375 is 23 + 3/8, exact in binary, so it can be compared for equality after its trip
    // through text. It also differs from the 21.5 of the base snapshot.
    up.temperature = 23.375;
    endpoint.publish(up);

    PrometheusServer prometheus;
    ASSERT_TRUE(prometheus.start(endpoint.port())) << prometheus.error().toStdString();

    const auto temperature = queryUntil(prometheus, QStringLiteral("orvalle_temperature_celsius"), oneSample);
    ASSERT_TRUE(temperature) << prometheus.error().toStdString();
    EXPECT_EQ(temperature->at(0).value, 23.375);
    EXPECT_EQ(temperature->at(0).labels.value(QStringLiteral("job")), QStringLiteral("orvalle"));
    EXPECT_EQ(temperature->at(0).labels.value(QStringLiteral("instance")),
              QStringLiteral("127.0.0.1:%1").arg(endpoint.port()));
    // The scrape as a whole was read without a fault.
    const auto scraped = prometheus.query(QStringLiteral("up{job=\"orvalle\"}"));
    // The first half guards the second: an empty optional must not be dereferenced, and the at(0)
    // below needs the one sample.
    ASSERT_TRUE(scraped && oneSample(*scraped)) << prometheus.error().toStdString();
    // `up` is a series that Prometheus writes itself for each target: 1 when the scrape succeeded,
    // 0 when it could not be fetched or parsed.
    EXPECT_EQ(scraped->at(0).value, 1.0);
    const auto build = prometheus.query(QStringLiteral("orvalle_build_info"));
    ASSERT_TRUE(build && oneSample(*build)) << prometheus.error().toStdString();
    EXPECT_EQ(build->at(0).labels.value(QStringLiteral("version")), QStringLiteral(ORVALLE_VERSION));

    // Away: the next scrape has no temperature, so Prometheus marks the
    // series stale at once, in the same scrape that reads the instrument as down.
    LiveSnapshot away = up;
    // A copy of `up` with one flag changed: hasTemperature and 23.375 are still in the snapshot,
    // so the temperature can vanish from Prometheus only if the endpoint leaves it out.
    away.instrumentUp = false;
    endpoint.publish(away);
    // Waits for the instrument to read 0, not for the temperature to go. Once the 0 is visible,
    // the scrape without a temperature has been stored, and a single query settles whether the old
    // value is still served.
    const auto down = queryUntil(prometheus, QStringLiteral("orvalle_instrument_up"),
                                 [](const auto &v) { return v.size() == 1 && v[0].value == 0.0; });
    ASSERT_TRUE(down) << prometheus.error().toStdString();
    const auto stale = prometheus.query(QStringLiteral("orvalle_temperature_celsius"));
    ASSERT_TRUE(stale) << prometheus.error().toStdString();
    // The message is built only when the check fails, and then the list is not empty, so at(0) has
    // a sample to show.
    EXPECT_TRUE(stale->empty()) << "a temperature from before the outage: " << stale->at(0).value;
}

} // namespace
