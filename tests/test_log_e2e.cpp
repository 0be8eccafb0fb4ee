// Recording end to end: the simulator on a pseudo-terminal, the port opened
// through the window, "Sauvegarde" with the real dialog, the sampling tick,
// and "Fermer Port COM ".
#include "logtesting.h"
#include "platform/comport.h"
#include "savedialogdriver.h"
#include "simulator.h"
#include "testsupport.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {
class LogE2ETest : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        boxes = std::make_unique<BoxCloser>();
    }
    void TearDown() override
    {
        boxes.reset();
        FormTest::TearDown();
    }
    QString at(const char *name) const { return dir.path() + "/" + name; }
    bool choose(const QString &path)
    {
        SaveDialogDriver driver(path);
        form->ButtonSauvegarde->click();
        return driver.seen();
    }
    // The sweep as "Valider" starts it with the design scale (0,125 s).
    void startSampling() { form->Timer3->start(125); }

    QTemporaryDir dir;
    std::unique_ptr<BoxCloser> boxes;
};

TEST_F(LogE2ETest, RecordsTheInstrumentUntilThePortCloses)
{
    Simulator sim({QStringLiteral("--temp"), QStringLiteral("21,5")});
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    ASSERT_TRUE(form->ButtonSauvegarde->isEnabled());
    ASSERT_TRUE(choose(at("mesures.txt")));
    ASSERT_TRUE(acq.logging);
    EXPECT_FALSE(form->ButtonSauvegarde->isEnabled());
    startSampling();
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(at("mesures.txt"))).size() >= 3; }, 10000));
    const int fd = acq.logFile;
    form->Button8->click();
    EXPECT_FALSE(fdIsOpen(fd));
    EXPECT_FALSE(acq.logging);
    EXPECT_FALSE(form->Timer3->isActive());
    EXPECT_FALSE(form->ButtonSauvegarde->isEnabled());
    const QByteArray content = readFileBytes(at("mesures.txt"));
    EXPECT_TRUE(content.endsWith("\r\n"));
    const auto records = logRecordsOf(content);
    ASSERT_GE(records.size(), 3u);
    const QRegularExpression temp(QStringLiteral("^\\d{1,2},\\d\\d$"));
    QByteArray previousTime;
    for (const LogRecord &r : records) {
        EXPECT_TRUE(temp.match(QLatin1String(r.temperature)).hasMatch()) << r.temperature.toStdString();
        // The mean climbs toward the instrument's 21,5 from thirty zeros.
        const double t = QString::fromLatin1(r.temperature).replace(',', '.').toDouble();
        EXPECT_GE(t, 0.0);
        EXPECT_LE(t, 21.5);
        EXPECT_NE(r.time, previousTime);
        previousTime = r.time;
    }
    EXPECT_NE(records.back().temperature, QByteArray("0,00"));
    EXPECT_TRUE(boxes->boxes().empty());
    // Nothing is written once the port is closed.
    form->Timer3Timer(form->Timer3);
    EXPECT_EQ(readFileBytes(at("mesures.txt")), content);
}

TEST_F(LogE2ETest, WriteFailureEndsTheRecordingAndAllowsANewOne)
{
    Simulator sim;
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    ASSERT_TRUE(choose(at("mesures.txt")));
    startSampling();
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(at("mesures.txt"))).size() >= 1; }, 10000));
    const QByteArray before = readFileBytes(at("mesures.txt"));
    // The disk fills up: from now on every write to the log fails.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ASSERT_GE(::dup3(full, acq.logFile, O_CLOEXEC), 0);
    ::close(full);
    ASSERT_TRUE(waitFor([&] { return !acq.logging; }, 5000));
    ASSERT_TRUE(waitFor([&] { return boxes->boxes().size() == 1; }, 5000));
    EXPECT_EQ(boxes->boxes()[0].title, QStringLiteral("Erreur 8"));
    EXPECT_TRUE(boxes->boxes()[0].text.contains(QStringLiteral("disque plein"))) << boxes->boxes()[0].text.toStdString();
    EXPECT_EQ(acq.logFile, kNoFile);
    // The port is still open: a new recording may start.
    EXPECT_TRUE(form->ButtonSauvegarde->isEnabled());
    EXPECT_EQ(readFileBytes(at("mesures.txt")), before);
    ASSERT_TRUE(choose(at("suite.txt")));
    EXPECT_TRUE(acq.logging);
    ASSERT_TRUE(waitFor([&] { return logRecordsOf(readFileBytes(at("suite.txt"))).size() >= 1; }, 10000));
    form->Button8->click();
    EXPECT_FALSE(acq.logging);
    EXPECT_EQ(boxes->boxes().size(), 1u);
}
} // namespace
