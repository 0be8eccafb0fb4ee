// The user's alarm command: what reaches it (through its environment only),
// one at a time and in order, its time limit, and its failures said.
#include "live/alarmcommand.h"

#include "logtesting.h"
#include "testsupport.h"

#include <QFile>
#include <QLocale>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <clocale>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

// 2026-12-18T01:10:00Z
constexpr qint64 kAtMs = 1797556200000;

// The time zone of this process for the life of the object.
class TimeZone {
public:
    // Both members are read before the body overwrites TZ. An unset and an empty variable give the
    // same empty bytes, so had_ keeps the two apart for the destructor.
    explicit TimeZone(const char *tz) : had_(qEnvironmentVariableIsSet("TZ")), saved_(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        // The C library keeps the zone it last parsed, so it has to be told to read TZ again, here
        // and after the restore.
        tzset();
    }
    ~TimeZone()
    {
        if (had_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool had_;
    QByteArray saved_;
};

// French numbers for Qt and, where the machine has the locale, for the C
// library too: a value formatted with either would show a comma.
class FrenchNumbers {
public:
    // A null locale asks for the current name without changing it. The name is copied into a
    // string because a later setlocale may overwrite the buffer it points to.
    FrenchNumbers() : savedQt_(QLocale()), savedC_(std::setlocale(LC_NUMERIC, nullptr))
    {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"); // absent on a bare machine
    }
    ~FrenchNumbers()
    {
        QLocale::setDefault(savedQt_);
        std::setlocale(LC_NUMERIC, savedC_.c_str());
    }

private:
    QLocale savedQt_;
    std::string savedC_;
};

// Single quotes keep spaces and dollar signs in the path literal for the shell. A path that itself
// holds a single quote would end the quoting early.
QString quoted(const QString &path) { return QLatin1Char('\'') + path + QLatin1Char('\''); }

// Splits at the first equals sign, so a value may contain more of them. Lines without a name are
// skipped, and a value spanning several lines would keep its first line alone.
QMap<QString, QString> environmentIn(const QString &path)
{
    QMap<QString, QString> values;
    const QList<QByteArray> lines = readFileBytes(path).split('\n');
    for (const QByteArray &line : lines) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

QStringList linesIn(const QString &path)
{
    QStringList lines = QString::fromUtf8(readFileBytes(path)).split(QLatin1Char('\n'));
    // Text ending in a newline splits into one extra empty piece, dropped here. An empty file thus
    // gives an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Gone, or a zombie nobody has reaped yet (it runs no more).
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The process name stands in parentheses and may itself contain spaces or parentheses, so the
    // last one closes it. In "123 (sleep) Z" it is at index 10 and the state letter at 12. No
    // parenthesis at all, as when the process vanishes before the read, counts as gone.
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// Gives -1 for an empty or non-numeric file. The shell creates the file before echo writes to it,
// so callers poll until the result is positive.
qint64 pidIn(const QString &path)
{
    bool ok = false;
    const qint64 pid = readFileBytes(path).trimmed().toLongLong(&ok);
    return ok ? pid : -1;
}

// Each test gets a fresh fixture and so its own directory, removed with it. Cases inside one test
// share it and must delete their output file first.
class AlarmCommandTest : public ::testing::Test {
protected:
    QString file(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir_;
};

struct EnvironmentCase {
    const char *name;
    AlarmState state;
    double temperature;
    // When false, temperature is ignored and the change carries no value; the expected text is
    // then empty.
    bool hasTemperature;
    // In this notation the sign is reversed: CET-1 is one hour east, turning 01:10 UTC into
    // 02:10+01:00, while NST+3:30 is west and falls on the previous day, 21:40-03:30.
    const char *timeZone;
    const char *keyword;
    const char *temperatureText;
    const char *time;
};

TEST_F(AlarmCommandTest, TheChangeReachesTheCommandOnlyThroughItsEnvironment)
{
    ASSERT_TRUE(dir_.isValid());
    FrenchNumbers french;
    qputenv("ORVALLE_TEST_KEPT", "kept");
    // Shell code in the bench's name must stay a value.
    const QString bench =
        QStringLiteral("x;touch %1;$(touch %2)`touch %3`").arg(file("pwned"), file("pwned2"), file("pwned3"));
    const EnvironmentCase cases[] = {
        {"high, an hour east of UTC", AlarmState::High, 23.47, true, "CET-1", "high", "23.47",
         "2026-12-18T02:10:00+01:00"},
        {"low, below zero, at UTC", AlarmState::Low, -5.5, true, "UTC0", "low", "-5.50", "2026-12-18T01:10:00+00:00"},
        {"ok on a reading that rounds to zero from below: no sign", AlarmState::Ok, -0.001, true, "UTC0", "ok", "0.00",
         "2026-12-18T01:10:00+00:00"},
        {"nodata: no temperature, half an hour off", AlarmState::NoData, 23.5, false, "NST+3:30", "nodata", "",
         "2026-12-17T21:40:00-03:30"},
    };
    for (const EnvironmentCase &c : cases) {
        SCOPED_TRACE(c.name);
        TimeZone tz(c.timeZone);
        const QString out = file("env.txt");
        // Without this, a command that wrote nothing would pass on the output of the previous
        // case.
        QFile::remove(out);
        AlarmCommand command(QStringLiteral("env > ") + quoted(out), bench);
        QSignalSpy said(&command, &AlarmCommand::said);
        command.run({c.state, c.hasTemperature ? std::optional<double>(c.temperature) : std::nullopt, kAtMs});
        ASSERT_TRUE(waitFor([&] { return !command.isBusy(); }));
        EXPECT_EQ(said.count(), 0) << (said.isEmpty() ? std::string() : said.first().first().toString().toStdString());
        const QMap<QString, QString> env = environmentIn(out);
        auto var = [&](const char *name) { return env.value(QLatin1String(name)).toStdString(); };
        EXPECT_EQ(var("ORVALLE_ALARM"), c.keyword);
        // Looking up a missing variable also yields an empty string, so the nodata case needs this
        // check to prove that the variable is set, though empty.
        ASSERT_TRUE(env.contains(QStringLiteral("ORVALLE_TEMPERATURE")));
        EXPECT_EQ(var("ORVALLE_TEMPERATURE"), c.temperatureText);
        EXPECT_EQ(var("ORVALLE_TIME"), c.time);
        EXPECT_EQ(var("ORVALLE_BENCH"), bench.toStdString());
        EXPECT_EQ(var("ORVALLE_TEST_KEPT"), "kept") << "the program's environment is added to, not replaced";
    }
    qunsetenv("ORVALLE_TEST_KEPT");
    // Each file stands for one way a shell could run part of the name: after a semicolon, in a
    // dollar substitution, in backticks.
    EXPECT_FALSE(QFile::exists(file("pwned")));
    EXPECT_FALSE(QFile::exists(file("pwned2")));
    EXPECT_FALSE(QFile::exists(file("pwned3")));
}

TEST_F(AlarmCommandTest, CommandsRunOneAtATimeInOrderAndAFullQueueDropsTheOldestWaiting)
{
    ASSERT_TRUE(dir_.isValid());
    TimeZone tz("UTC0");
    const QString out = quoted(file("order.txt"));
    // The pause makes two commands at once show as interleaved lines.
    AlarmCommand command(QStringLiteral("echo \"start $ORVALLE_TEMPERATURE\" >> %1; sleep 0.05; "
                                        "echo \"end $ORVALLE_TEMPERATURE\" >> %1")
                             .arg(out),
                         QStringLiteral("bench"));
    QSignalSpy said(&command, &AlarmCommand::said);
    // The first starts at once, the next 16 wait, and the two after them
    // push out the oldest waiting: the 2nd and the 3rd.
    const int changes = 1 + AlarmCommand::kMostWaiting + 2;
    // Each change has its own temperature and second, so both the output lines and the messages
    // tell which one they belong to. With 16 waiting places there are 19 changes: 2 to 17 wait, 18
    // pushes out 2, and 19 pushes out 3.
    for (int i = 1; i <= changes; ++i)
        command.run({i % 2 ? AlarmState::High : AlarmState::Ok, double(i), kAtMs + i * 1000});
    ASSERT_TRUE(waitFor([&] { return !command.isBusy(); }, 30000));

    QStringList expected;
    for (int i = 1; i <= changes; ++i) {
        if (i == 2 || i == 3)
            continue;
        expected << QStringLiteral("start %1.00").arg(i) << QStringLiteral("end %1.00").arg(i);
    }
    // Comparing the whole sequence checks order, omissions and overlap together: two commands at
    // once would put a second start before the first end.
    EXPECT_EQ(linesIn(file("order.txt")).join(QLatin1Char('|')).toStdString(),
              expected.join(QLatin1Char('|')).toStdString());
    ASSERT_EQ(said.count(), 2);
    // Change 2 is even, hence ok, and is stamped two seconds after the base time; change 3 is odd,
    // hence high, at three seconds.
    EXPECT_TRUE(said.at(0).first().toString().contains(QLatin1String("ok, 2026-12-18T01:10:02+00:00")))
        << said.at(0).first().toString().toStdString();
    EXPECT_TRUE(said.at(1).first().toString().contains(QLatin1String("high, 2026-12-18T01:10:03+00:00")))
        << said.at(1).first().toString().toStdString();
}

struct Stubborn {
    const char *name;
    const char *command; // %1: where it writes the pid of the process it starts
};

TEST_F(AlarmCommandTest, ACommandPastItsTimeLimitIsEndedWithWhatItStartedAndSaid)
{
    ASSERT_TRUE(dir_.isValid());
    // The wait keeps the shell alive beside its background sleep, so two processes must end. An
    // ignored signal stays ignored in children, so in the second case the sleep disregards SIGTERM
    // as well.
    const Stubborn cases[] = {
        {"ends at SIGTERM", "sleep 30 & echo $! > %1; wait"},
        {"ignores SIGTERM: killed after the grace time", "trap '' TERM; sleep 30 & echo $! > %1; wait"},
    };
    for (const Stubborn &c : cases) {
        SCOPED_TRACE(c.name);
        const QString pidFile = file("pid");
        // A pid left by the previous case would otherwise be taken for this one's sleeper.
        QFile::remove(pidFile);
        AlarmCommand command(QString::fromLatin1(c.command).arg(quoted(pidFile)), QStringLiteral("bench"));
        // Milliseconds: the limit, which the message below gives as 1 s, then the grace time
        // before the kill.
        command.setTimeLimit(1000, 300);
        QSignalSpy said(&command, &AlarmCommand::said);
        command.run({AlarmState::High, 31.0, kAtMs});
        ASSERT_TRUE(waitFor([&] { return pidIn(pidFile) > 0; }));
        const qint64 sleeper = pidIn(pidFile);
        // Far less than the 30 s the command would take.
        ASSERT_TRUE(waitFor([&] { return !command.isBusy(); }, 15000));
        ASSERT_EQ(said.count(), 1);
        const QString text = said.first().first().toString();
        EXPECT_TRUE(text.contains(QLatin1String("commande d'alarme (high,"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8("toujours en cours après 1 s"))) << text.toStdString();
        EXPECT_TRUE(waitFor([&] { return processGone(sleeper); })) << "the command's own child outlived it";
    }
}

TEST_F(AlarmCommandTest, ACommandStillRunningIsEndedWithTheProgram)
{
    ASSERT_TRUE(dir_.isValid());
    const QString pidFile = file("pid");
    // Declared outside the block so that the pid is still known once the command object has been
    // destroyed at its end.
    qint64 sleeper = -1;
    {
        AlarmCommand command(QStringLiteral("sleep 30 & echo $! > %1; wait").arg(quoted(pidFile)),
                             QStringLiteral("bench"));
        command.run({AlarmState::NoData, std::nullopt, kAtMs});
        ASSERT_TRUE(waitFor([&] { return pidIn(pidFile) > 0; }));
        sleeper = pidIn(pidFile);
    }
    EXPECT_TRUE(waitFor([&] { return processGone(sleeper); }));
}

struct Failing {
    const char *name;
    const char *failure; // run for "high"
    const char *said;
};

TEST_F(AlarmCommandTest, AFailureIsSaidAndTheNextCommandStillRuns)
{
    ASSERT_TRUE(dir_.isValid());
    const Failing cases[] = {
        {"exit status", "exit 3", "code de sortie 3"},
        {"killed", "kill -KILL $$", "interrompue par un signal"},
    };
    for (const Failing &c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = file("ran.txt");
        QFile::remove(out);
        // The failure comes before the echo and ends the shell itself, so a high change leaves no
        // line in the file, while an ok change skips the branch and writes one.
        AlarmCommand command(
            QStringLiteral("if [ \"$ORVALLE_ALARM\" = high ]; then %1; fi; echo \"$ORVALLE_ALARM\" >> %2")
                .arg(QString::fromLatin1(c.failure), quoted(out)),
            QStringLiteral("bench"));
        QSignalSpy said(&command, &AlarmCommand::said);
        command.run({AlarmState::High, 31.0, kAtMs});
        // Queued behind the failing command, this one shows that the queue moves on after a
        // failure. It succeeds without a message, which is why one is expected in total.
        command.run({AlarmState::Ok, 29.0, kAtMs + 1000});
        ASSERT_TRUE(waitFor([&] { return !command.isBusy(); }));
        ASSERT_EQ(said.count(), 1);
        const QString text = said.first().first().toString();
        EXPECT_TRUE(text.contains(QLatin1String("commande d'alarme (high,"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.said))) << text.toStdString();
        EXPECT_EQ(linesIn(out).join(QLatin1Char('|')).toStdString(), "ok");
    }
}

} // namespace
