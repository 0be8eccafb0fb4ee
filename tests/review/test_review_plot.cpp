// `orvalle --plot` end to end through runPlot: PNG, SVG and PDF written and
// read back, a gap left open in the picture, the caption's figures, the
// messages and exit statuses of the files that give no plot, and a time axis
// whose labels follow the span.
#include "core/recorder.h"
#include "reviewtesting.h"
#include "platform/text/cp1252.h"
#include "platform/text/regional.h"
#include "review/plotfile.h"
#include "review/plotrenderer.h"
#include "review/recordingreader.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Runs the plot command on recordings built in memory and checks what it prints, returns and
// draws. recordLine() and twoHalfHours() make the bytes, the Plot fixture writes them to a
// temporary directory and calls runPlot() with descriptors 1 and 2 sent to files, and the tests
// then read back the messages and the picture. The time axis tests skip the files and question
// PlotRenderer directly. Records are formatted with localtime_r, so the expected hours depend on
// the process's time zone, and both fixtures hold a ParisTime.
QByteArray recordLine(const RegionalSettings &region, qint64 at, double celsius)
{
    const std::time_t t = std::time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    return toCp1252(formatDate(tm, region)) + '\t' + toCp1252(formatTime(tm, region)) + '\t'
           + toCp1252(formatFixed(celsius, 2, region.decimalSeparator)) + "\r\n";
}

// Half an hour from 10:00, nothing for half an hour, half an hour from 11:00:
// 20,00 °C then 22,50 °C, with the lowest (19,00) at 10:15:00 and the
// highest (23,00) at 11:20:00.
const char *const kFirst = "2026-12-15T10:00:00+01:00";
// The last record before the gap, itself written; the gap ends at the first record after it, 1801
// seconds later.
const char *const kGapFrom = "2026-12-15T10:29:59+01:00";
const char *const kGapTo = "2026-12-15T11:00:00+01:00";
// The first loop includes its end (10:00:00 to 10:29:59) and the second excludes it (11:00:00 to
// 11:29:59), so each gives 1800 records, 3600 in all. One record in each half is replaced by an
// extreme, not added, so the count and the spacing stay regular.
QByteArray twoHalfHours()
{
    const RegionalSettings fr = RegionalSettings::frenchLike();
    QByteArray b = Recorder::header();
    for (qint64 t = instant(kFirst); t <= instant(kGapFrom); ++t)
        b += recordLine(fr, t, t == instant("2026-12-15T10:15:00+01:00") ? 19.0 : 20.0);
    for (qint64 t = instant(kGapTo); t < instant(kGapTo) + 1800; ++t)
        b += recordLine(fr, t, t == instant("2026-12-15T11:20:00+01:00") ? 23.0 : 22.5);
    return b;
}

// What a run printed, and its exit status.
struct PlotRun {
    int status = -1;
    QString out, err;
};

class Plot : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Returns a path, so it can only use EXPECT: gtest's ASSERT macros need a void function. The
    // file is closed, and so flushed, when f goes out of scope, before the caller hands the path
    // to runPlot.
    QString write(const char *name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // runPlot with its standard output and error caught in files.
    PlotRun plot(const QString &file, const QString &output = QString())
    {
        const QString outPath = dir.filePath(QStringLiteral("stdout")),
                      errPath = dir.filePath(QStringLiteral("stderr"));
        // Text already buffered, such as gtest's own progress lines, must leave before descriptor
        // 1 changes, or it would end up in the captured output.
        std::fflush(stdout);
        std::fflush(stderr);
        // Copies of the real output and error, needed to put them back after the run.
        const int savedOut = ::dup(1), savedErr = ::dup(2);
        // O_TRUNC matters when a test calls plot() more than once: a shorter second output would
        // otherwise keep the tail of the first.
        const int out = ::open(QFile::encodeName(outPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(QFile::encodeName(errPath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        PlotRun r;
        r.status = runPlot(file, output, region);
        // Flushed again while the files are still in place; whatever stayed in the C buffers would
        // otherwise go to the real output and be absent from the result.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut, 1);
        ::dup2(savedErr, 2);
        // Descriptors 1 and 2 are duplicates with a life of their own, so closing these four
        // leaves the restored output open.
        for (const int fd : {out, err, savedOut, savedErr})
            ::close(fd);
        auto text = [](const QString &path) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return QString::fromLocal8Bit(f.readAll());
        };
        r.out = text(outPath);
        r.err = text(errPath);
        return r;
    }

    // The instants are given with +01:00 and the expected texts show the same clock hours, which
    // holds only if local time is one hour ahead of UTC in December.
    ParisTime paris;
    QTemporaryDir dir;
    // The region runPlot is given, as main.cpp gives the user's.
    RegionalSettings region = RegionalSettings::frenchLike();
};

// A file that cannot be opened reads as empty, which the callers' checks on the content then
// report.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The ending of the output name chooses the format; "vue.SVG" also covers an ending in capitals.
struct FormatCase {
    const char *name;
    const char *output;
};
class PlotFormats : public Plot, public ::testing::WithParamInterface<FormatCase> { };

TEST_P(PlotFormats, TheFileIsWrittenWholeAndReadsBack)
{
    const QString file = write("essai.txt", twoHalfHours());
    const QString out = dir.filePath(QString::fromLatin1(GetParam().output));
    const PlotRun r = plot(file, out);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    // The span runs from first to last record with the gap included: 10:00:00 to 11:29:59 is 5399
    // s, or 1 h 29 min 59 s.
    EXPECT_EQ(r.out, QStringLiteral("Graphique écrit dans %1 : 3600 mesures du 15/12/2026 10:00:00 au 15/12/2026 "
                                    "11:29:59 (1 h 29 min 59 s).\n")
                         .arg(out));
    const QByteArray bytes = contentOf(out);
    // The value is used without a test for none, so each output name listed for this suite must
    // have an ending that plotFormatOf() knows.
    switch (*plotFormatOf(out)) {
    case PlotFormat::Png: {
        const QImage image = QImage::fromData(bytes, "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), kPlotSize);
        break;
    }
    case PlotFormat::Svg: {
        QSvgRenderer svg(bytes);
        ASSERT_TRUE(svg.isValid());
        EXPECT_EQ(svg.viewBoxF(), QRectF(QPointF(0, 0), QSizeF(kPlotSize)));
        break;
    }
    case PlotFormat::Pdf: {
        // The header and the final marker together show that the file was not cut short.
        EXPECT_TRUE(bytes.startsWith("%PDF-1."));
        EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
        // Latin-1 turns each byte into one character, so the compressed parts cannot upset the
        // search. The \b keeps "/Pages" from counting as a page. The page size is in points, 72 to
        // the inch: 1280 × 72 / 96 = 960 and 720 × 72 / 96 = 540.
        const QString text = QString::fromLatin1(bytes);
        EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("/Type\\s*/Page\\b"))), 1);
        // The page is the picture's size: 1280 × 720 pixels at 96 dpi.
        EXPECT_TRUE(
            text.contains(QRegularExpression(QStringLiteral("/MediaBox\\s*\\[0 0 960(\\.0*)? 540(\\.0*)?\\]"))));
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlotFormats,
                         ::testing::Values(FormatCase{"png", "essai.png"}, FormatCase{"svg", "vue.SVG"},
                                           FormatCase{"pdf", "vue.pdf"}),
                         [](const ::testing::TestParamInfo<FormatCase> &info) { return info.param.name; });

// The red trace, antialiased: a pixel it covers at least in part.
bool isTrace(QRgb p) { return qRed(p) > 150 && qRed(p) - std::max(qGreen(p), qBlue(p)) > 50; }

TEST_F(Plot, AGapShowsNoTraceInItsColumns)
{
    const QString file = write("essai.txt", twoHalfHours());
    const QString out = dir.filePath(QStringLiteral("essai.png"));
    ASSERT_EQ(plot(file, out).status, 0);
    const QImage image(out);
    ASSERT_FALSE(image.isNull());
    // Where the plot lies in the picture, as the renderer lays it out.
    RecordingReader reader(file, region);
    ASSERT_TRUE(reader.read());
    // The layout is worked out again from the same recording, region, file name and picture size,
    // so that xOf() turns an instant into its pixel column in the image just read.
    PlotRenderer renderer(reader.recording(), region);
    renderer.setCaption(QStringLiteral("essai.txt"));
    const PlotRenderer::Layout l = renderer.layout(QRectF(QPointF(0, 0), QSizeF(kPlotSize)));
    // Looks down one column, strictly inside the plot's top and bottom edges, and stops at the
    // first trace pixel.
    auto traceIn = [&](int x) {
        for (int y = int(l.plot.top()) + 1; y < int(l.plot.bottom()); ++y)
            if (isTrace(image.pixel(x, y)))
                return true;
        return false;
    };
    // Rounded into the gap and moved two more pixels inwards, so the antialiased edges of the
    // trace on either side are not taken for trace in the gap.
    const int gapLeft = int(std::ceil(l.xOf(double(instant(kGapFrom))))) + 2;
    const int gapRight = int(std::floor(l.xOf(double(instant(kGapTo))))) - 2;
    // The gap is 1801 s of 5399 s, about a third of the plot's width. Without this check, wrong
    // bounds could leave the loop below with no column to test.
    ASSERT_GT(gapRight - gapLeft, 100);
    for (int x = gapLeft; x <= gapRight; ++x)
        ASSERT_FALSE(traceIn(x)) << "trace in the gap at x = " << x;
    // And the trace is there on either side of it.
    for (int x = int(l.plot.left()) + 2; x < gapLeft - 4; x += 7)
        ASSERT_TRUE(traceIn(x)) << "no trace at x = " << x;
    // gapRight lies two pixels inside the gap, so adding 4 starts about two pixels past its end.
    // One column in seven is enough to show the trace is present.
    for (int x = gapRight + 4; x < int(l.plot.right()) - 2; x += 7)
        ASSERT_TRUE(traceIn(x)) << "no trace at x = " << x;
}

TEST_F(Plot, TheCaptionGivesTheFileTheSpanAndTheFigures)
{
    const QString file = write("essai.3.BAK", twoHalfHours());
    const QString out = dir.filePath(QStringLiteral("vue.svg"));
    ASSERT_EQ(plot(file, out).status, 0);
    QString svg = QString::fromUtf8(contentOf(out));
    // The two signs may stand in the SVG as character references; they are decoded so that the
    // expected texts can be written plainly.
    svg.replace(QStringLiteral("&#xb0;"), QStringLiteral("°")).replace(QStringLiteral("&#xb7;"), QStringLiteral("·"));
    for (const QString &text :
         {QStringLiteral(">essai.3.BAK<"),
          QStringLiteral("Du 15/12/2026 10:00:00 au 15/12/2026 11:29:59 (1 h 29 min 59 s) · 3600 mesures · 1 "
                         "interruption"),
          // (1799 × 20 + 19 + 1799 × 22,5 + 23) / 3600 = 21,2498...
          QStringLiteral("Minimum 19,00 °C le 15/12/2026 à 10:15:00 · moyenne 21,25 °C · maximum 23,00 °C le "
                         "15/12/2026 à 11:20:00")})
        EXPECT_TRUE(svg.contains(text)) << text.toStdString();
}

TEST_F(Plot, TheCaptionFollowsTheRegion)
{
    const QString file = write("essai.txt", twoHalfHours());
    const QString out = dir.filePath(QStringLiteral("vue.svg"));
    // Set before plot(), which passes this member on. The recording itself is still written the
    // French way, with day first and a decimal comma, so the test also shows that such a file is
    // read under another region while the caption takes month first and a decimal point.
    region = RegionalSettings{};
    const PlotRun r = plot(file, out);
    ASSERT_EQ(r.status, 0);
    const QString svg = QString::fromUtf8(contentOf(out)).replace(QStringLiteral("&#xb0;"), QStringLiteral("°"));
    EXPECT_TRUE(svg.contains(QStringLiteral("Du 12/15/26 10:00:00 au 12/15/26 11:29:59")))
        << svg.left(3000).toStdString();
    EXPECT_TRUE(svg.contains(QStringLiteral("Minimum 19.00 °C le 12/15/26 à 10:15:00")));
}

// One refused run. In the table, status 2 goes with a file that is not a recording or an unknown
// output format, and status 1 with a genuine recording that holds no measurement.
struct RefusalCase {
    const char *name;
    const char *file;
    QByteArray content;
    const char *output; // nullptr: the default
    int status;
    const char *err; // what stderr says (a part of it)
    int errLines;
};
class PlotRefusals : public Plot, public ::testing::WithParamInterface<RefusalCase> { };

TEST_P(PlotRefusals, NothingIsWrittenAndTheReasonIsSaidInFrench)
{
    const RefusalCase &c = GetParam();
    const QString file = write(c.file, c.content);
    // An empty name asks for the default output, whose path the last check then works out with
    // defaultPlotPath().
    const QString out = c.output ? dir.filePath(QString::fromLatin1(c.output)) : QString();
    const PlotRun r = plot(file, out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, QString());
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("orvalle : "))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
    // Counts line ends, so a message followed by further lines fails even when the expected words
    // are in it.
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), c.errLines) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out.isEmpty() ? defaultPlotPath(file) : out));
}

// The unknown format case uses a recording without records on purpose or not, and still expects
// status 2 and the format message: the format's refusal takes precedence over the lack of
// measurements.
INSTANTIATE_TEST_SUITE_P(
    Files, PlotRefusals,
    ::testing::Values(
        RefusalCase{"not_a_recording", "notes.txt", "Liste des courses\r\npain\r\n", nullptr, 2,
                    "notes.txt n'est pas un enregistrement d'Orvalle (ligne 1 : « Liste des courses »).", 1},
        RefusalCase{"empty_file", "vide.txt", "", nullptr, 2, "est vide : ce n'est pas un enregistrement", 1},
        RefusalCase{"recording_without_records", "essai.txt", Recorder::header(), nullptr, 1,
                    "essai.txt ne contient aucune mesure : aucun graphique écrit.", 1},
        RefusalCase{"unknown_output_format", "essai.txt", Recorder::header(), "essai.jpg", 2,
                    "format de sortie inconnu pour", 1}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

TEST_F(Plot, SkippedLinesAndACutLastLineAreSaidAndThePlotIsStillWritten)
{
    QByteArray bytes = twoHalfHours();
    // A record here is 27 bytes: date 10, tab 1, time 8, tab 1, temperature 5, CR LF 2. The noise
    // therefore falls between the third and fourth records, on a line boundary. A change to the
    // record's format must be followed here, or the insertion would split a good line.
    bytes.insert(Recorder::header().size() + 27 * 3, "?? bruit sur la ligne ??\r\n");
    // Ends inside the temperature and without a line end. It must not be counted as a measurement
    // of 2 degrees, so the total below stays 3600.
    bytes += "15/12/2026\t11:30:00\t2";
    const QString file = write("essai", bytes);
    const PlotRun r = plot(file);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("essai.png"))));
    EXPECT_TRUE(r.err.contains(QStringLiteral(
        "orvalle : 1 ligne abîmée ou étrangère laissée de côté :\n  ligne 9 : « ?? bruit sur la ligne ?? »")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Dernière ligne incomplète")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("3600 mesures")));
}

// Temperatures so large that the axis' step is finer than a double can tell
// there (from some 1e14 up): the plot is still drawn, and the run ends.
TEST_F(Plot, TemperaturesLargerThanTheirAxisStepCanTellStillGiveAPlot)
{
    // The first text serves both as trace label and as first temperature. Near 1e15 neighbouring
    // doubles are 0.125 apart, so the first pair, 0.25 apart, spans only two representable steps
    // and leaves no room for finer axis marks.
    const char *const cases[][2] = {{"1e15", "1000000000000000,25"}, {"9e99", "9,000000000000001e99"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        const QString file = write("grand.txt", Recorder::header() + "15/12/2026\t10:00:00\t" + c[0]
                                                    + "\r\n15/12/2026\t10:00:01\t" + c[1] + "\r\n");
        // Both cases write the same picture, so the previous one is removed lest it pass for this
        // one's result.
        QFile::remove(dir.filePath(QStringLiteral("grand.png")));
        const PlotRun r = plot(file);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("2 mesures"))) << r.out.toStdString();
        EXPECT_FALSE(QImage(dir.filePath(QStringLiteral("grand.png"))).isNull());
    }
}

// Only the last suffix is replaced, a name without one gains ".png", and the leading dot of a
// hidden file does not count as the start of a suffix.
TEST(PlotNames, TheDefaultOutputIsTheRecordingWithPng)
{
    EXPECT_EQ(defaultPlotPath(QStringLiteral("/d/essai.txt")), QStringLiteral("/d/essai.png"));
    EXPECT_EQ(defaultPlotPath(QStringLiteral("/d/essai.3.BAK")), QStringLiteral("/d/essai.3.png"));
    EXPECT_EQ(defaultPlotPath(QStringLiteral("/d/mesures")), QStringLiteral("/d/mesures.png"));
    EXPECT_EQ(defaultPlotPath(QStringLiteral("/d/.cachee")), QStringLiteral("/d/.cachee.png"));
    EXPECT_EQ(defaultPlotPath(QStringLiteral("essai.txt")), QStringLiteral("essai.png"));
}

// The time axis over spans from seconds to days: the labels' unit follows.
struct AxisCase {
    // One span and the labels expected on it. The region is a function, called only in the test
    // body; the pattern must fit each label from end to end, while oneLabel has to appear at least
    // once.
    const char *name;
    const char *from, *to;
    RegionalSettings (*region)();
    const char *labelPattern; // every label
    const char *oneLabel;     // one of them
};
class TimeAxis : public ::testing::TestWithParam<AxisCase> {
protected:
    ParisTime paris;
};

TEST_P(TimeAxis, LabelsFollowTheSpan)
{
    const AxisCase &c = GetParam();
    Recording r;
    // A record every 7 s need not land on the end of the span: over 40 minutes (2400 s) the last
    // falls at 2394 s. That is why the ticks are checked against the recording's own first and
    // last times rather than the case's.
    for (qint64 t = instant(c.from); t <= instant(c.to); t += 7)
        r.append(t, 20);
    PlotRenderer renderer(r, c.region());
    const std::vector<PlotRenderer::TimeTick> ticks = renderer.timeTicks(1100);
    // Fatal, because the spacing check below takes the first two ticks as its measure.
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_LE(ticks.size(), 16u);
    const QRegularExpression pattern(QStringLiteral("^%1$").arg(QString::fromLatin1(c.labelPattern)));
    bool found = false;
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_TRUE(pattern.match(ticks[i].label).hasMatch()) << ticks[i].label.toStdString();
        found = found || ticks[i].label == QString::fromLatin1(c.oneLabel);
        EXPECT_GE(ticks[i].time, double(r.firstTime()));
        EXPECT_LE(ticks[i].time, double(r.lastTime()));
        if (i > 0) {
            EXPECT_GT(ticks[i].time, ticks[i - 1].time);
            // Evenly spaced, but for the change of clock.
            EXPECT_LE(std::fabs((ticks[i].time - ticks[i - 1].time) - (ticks[1].time - ticks[0].time)), 3600);
        }
    }
    EXPECT_TRUE(found) << c.oneLabel;
}

// The last case lasts 11 hours although the clock shows ten, since an hour is repeated that night.
// Its labels must still fall on whole clock hours after the change, as "03:00" does.
INSTANTIATE_TEST_SUITE_P(
    Spans, TimeAxis,
    ::testing::Values(AxisCase{"seconds", "2026-12-15T10:00:00+01:00", "2026-12-15T10:01:10+01:00",
                               &RegionalSettings::frenchLike, "\\d\\d:\\d\\d:\\d\\d", "10:00:30"},
                      AxisCase{"minutes", "2026-12-15T10:00:00+01:00", "2026-12-15T10:40:00+01:00",
                               &RegionalSettings::frenchLike, "\\d\\d:\\d\\d", "10:10"},
                      AxisCase{"hours", "2026-12-15T06:00:00+01:00", "2026-12-15T23:00:00+01:00",
                               &RegionalSettings::frenchLike, "\\d\\d:00", "12:00"},
                      AxisCase{"days", "2026-12-15T06:00:00+01:00", "2026-12-29T06:00:00+01:00",
                               &RegionalSettings::frenchLike, "\\d\\d/12/2026", "20/12/2026"},
                      AxisCase{"hours_on_a_twelve_hour_clock", "2026-12-15T06:00:00+01:00", "2026-12-15T23:00:00+01:00",
                               &RegionalSettings::englishLike, "\\d\\d:00 [AP]M", "12:00 PM"},
                      AxisCase{"hours_across_the_autumn_change", "2026-10-24T22:00:00+02:00",
                               "2026-10-25T08:00:00+01:00", &RegionalSettings::frenchLike, "\\d\\d:00", "03:00"}),
    [](const ::testing::TestParamInfo<AxisCase> &info) { return info.param.name; });
} // namespace
