// Recordings read as they are on the disk: the program's own files from the
// French and the C regions and a 12-hour one, LF line ends, a last line cut
// by a power cut, damaged and foreign lines, files that are no recording,
// a recording without records, ambiguous dates, gaps, and the two changes of
// clock in Europe/Paris. Then the figures of a span against a plain count,
// and a file read again as it grows.
#include "core/recorder.h"
#include "reviewtesting.h"
#include "platform/text/cp1252.h"
#include "platform/text/regional.h"
#include "review/recordingreader.h"
#include "review/recordingtexts.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

RegionalSettings french() { return RegionalSettings::frenchLike(); }
RegionalSettings cRegion() { return RegionalSettings{}; }
RegionalSettings english() { return RegionalSettings::englishLike(); }

// A record as the recorder writes it in `region`, at an instant of the local clock.
QByteArray recordLine(const RegionalSettings &region, qint64 at, double celsius, const char *end = "\r\n")
{
    const std::time_t t = std::time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    return toCp1252(formatDate(tm, region)) + '\t' + toCp1252(formatTime(tm, region)) + '\t'
           + toCp1252(formatFixed(celsius, 2, region.decimalSeparator)) + end;
}

struct Expected {
    const char *iso; // the instant, with its offset
    double celsius;
};

// The program's own file: its header, then the records.
QByteArray ownFile(const RegionalSettings &region, const std::vector<Expected> &records)
{
    QByteArray bytes = Recorder::header();
    for (const Expected &e : records)
        bytes += recordLine(region, instant(e.iso), e.celsius);
    return bytes;
}

// Every second from `from` to `to` (inclusive), as the recorder writes them.
QByteArray everySecond(const RegionalSettings &region, const char *from, const char *to)
{
    QByteArray bytes = Recorder::header();
    for (qint64 t = instant(from), last = instant(to); t <= last; ++t)
        bytes += recordLine(region, t, 20 + double(t % 100) / 10);
    return bytes;
}

// A file read and what reading it gives. A row names what it sets; what it
// leaves out is the plain case: "essai.txt" read in the French region, a
// recording, no records, no gap, nothing skipped, no line cut, no clock
// going back, nothing said.
struct ReadingCase {
    ReadingCase(const char *caseName, std::function<QByteArray()> bytes) : name(caseName), content(std::move(bytes)) { }

    ReadingCase &inFile(const char *n) { return set(fileName, n); }
    ReadingCase &readIn(RegionalSettings (*region)()) { return set(reading, region); }
    ReadingCase &withStatus(RecordingReader::Status s) { return set(status, s); }
    ReadingCase &withRecords(std::vector<Expected> r) { return set(records, std::move(r)); }
    // A long file: only the number of its records, one a second from `from`
    // to `to`.
    ReadingCase &withSecondBySecond(int n, const char *from, const char *to)
    {
        first = from;
        last = to;
        return set(count, n);
    }
    ReadingCase &withGaps(int n) { return set(gaps, n); }
    ReadingCase &withSkipped(qint64 n) { return set(skipped, n); }
    ReadingCase &listing(std::vector<qint64> lines) { return set(listedLines, std::move(lines)); }
    ReadingCase &withLastLineCut(qint64 line) { return set(cutLine, line); }
    ReadingCase &withBackwards(qint64 n) { return set(backwards, n); }
    ReadingCase &saying(std::vector<const char *> texts) { return set(said, std::move(texts)); }
    ReadingCase &notSaying(std::vector<const char *> texts) { return set(unsaid, std::move(texts)); }

    const char *name;
    std::function<QByteArray()> content;
    const char *fileName = "essai.txt";
    std::function<RegionalSettings()> reading = french;
    RecordingReader::Status status = RecordingReader::Status::Read;
    // The records expected, each one; or, for long files, only their number
    // and the first and last instants (then `records` is empty).
    std::vector<Expected> records;
    int count = -1;
    const char *first = nullptr, *last = nullptr;
    int gaps = 0;
    qint64 skipped = 0;
    std::vector<qint64> listedLines; // the skipped lines the notices name
    qint64 cutLine = 0;              // the line left out as cut, 0: none
    qint64 backwards = 0;
    // Texts the notices (or the error) hold; and those they must not.
    std::vector<const char *> said;
    std::vector<const char *> unsaid;

private:
    template <class T, class V> ReadingCase &set(T &field, V &&value)
    {
        field = std::forward<V>(value);
        return *this;
    }
};

std::ostream &operator<<(std::ostream &os, const ReadingCase &c) { return os << c.name; }

const std::vector<Expected> kFive = {{"2026-12-15T10:00:00+01:00", 21.5},
                                     {"2026-12-15T10:00:01+01:00", 21.52},
                                     {"2026-12-15T10:00:02+01:00", -3.05},
                                     {"2026-12-15T10:00:03+01:00", 0},
                                     {"2026-12-15T10:00:04+01:00", 102.25}};

QByteArray withLfEnds(QByteArray b) { return b.replace("\r\n", "\n"); }

const ReadingCase kCases[] = {
    ReadingCase("own_file_french_region", [] { return ownFile(french(), kFive); }).withRecords(kFive),
    ReadingCase("own_file_c_region", [] { return ownFile(cRegion(), kFive); }).readIn(cRegion).withRecords(kFive),
    ReadingCase("c_region_file_read_in_french_region", [] { return ownFile(cRegion(), kFive); }).withRecords(kFive),
    ReadingCase("twelve_hour_clock_with_am_pm",
                [] {
                    return ownFile(english(), {{"2026-12-15T00:00:00+01:00", 20},
                                               {"2026-12-15T00:59:59+01:00", 20.5},
                                               {"2026-12-15T12:00:00+01:00", 21},
                                               {"2026-12-15T23:59:59+01:00", 21.5}});
                })
        .readIn(english)
        .withRecords({{"2026-12-15T00:00:00+01:00", 20},
                      {"2026-12-15T00:59:59+01:00", 20.5},
                      {"2026-12-15T12:00:00+01:00", 21},
                      {"2026-12-15T23:59:59+01:00", 21.5}})
        .withGaps(3),
    ReadingCase("lf_line_ends", [] { return withLfEnds(ownFile(french(), kFive)); }).withRecords(kFive),
    ReadingCase("numbered_backup_is_a_file_like_any", [] { return ownFile(french(), kFive); })
        .inFile("essai.3.BAK")
        .withRecords(kFive),
    ReadingCase("last_line_cut_by_a_power_cut",
                [] { return ownFile(french(), kFive) + QByteArray("15/12/2026\t10:00:05\t21,"); })
        .withRecords(kFive)
        .withLastLineCut(11)
        .saying({"Dernière ligne incomplète", "ligne 11", "15/12/2026 10:00:05 21,"}),
    ReadingCase("zeros_left_by_a_power_cut", [] { return ownFile(french(), kFive) + QByteArray(40, '\0'); })
        .withRecords(kFive)
        .withLastLineCut(11)
        .saying({"Dernière ligne incomplète"}),
    ReadingCase("damaged_and_foreign_lines_skipped_and_listed",
                [] {
                    QByteArray b = Recorder::header();
                    b += recordLine(french(), instant(kFive[0].iso), kFive[0].celsius); // line 6
                    b += "Bonjour\r\n";                                                 // 7
                    b += "15/12/2026\t25:00:00\t21,50\r\n";                             // 8: no such hour
                    b += recordLine(french(), instant(kFive[1].iso), kFive[1].celsius); // 9
                    b += "15/12/2026\t10:00:09\tabc\r\n";                               // 10
                    b += "\r\n";                                                        // 11: blank, says nothing
                    b += "31/02/2026\t10:00:09\t21,50\r\n";                             // 12: no such day
                    b += QByteArray("15/12/2026\t10:00\0\0\t21,50\r\n", 26);            // 13
                    b += "15/12/2026\t10:00:09\t21,50\textra\r\n";                      // 14
                    b += recordLine(french(), instant(kFive[2].iso), kFive[2].celsius); // 15
                    return b;
                })
        .withRecords({kFive[0], kFive[1], kFive[2]})
        .withSkipped(6)
        .listing({7, 8, 10, 12, 13})
        .saying({"6 lignes abîmées ou étrangères laissées de côté, dont :", "ligne 7 : « Bonjour »",
                 "ligne 8 : « 15/12/2026 25:00:00 21,50 »", "ligne 12 :"})
        .notSaying({"ligne 14"}),
    ReadingCase("temperatures_beyond_what_the_recorder_writes_are_skipped",
                [] {
                    QByteArray b = Recorder::header();
                    b += "15/12/2026\t10:00:00\t21,50\r\n";  // line 6
                    b += "15/12/2026\t10:00:01\t1e308\r\n";  // 7
                    b += "15/12/2026\t10:00:02\t-1e308\r\n"; // 8: with 7, a mean beyond any double
                    b += "15/12/2026\t10:00:03\t-1e101\r\n"; // 9
                    b += "15/12/2026\t10:00:04\t9e99\r\n";   // the largest reading an instrument's reply gives
                    return b;
                })
        .withRecords({{"2026-12-15T10:00:00+01:00", 21.5}, {"2026-12-15T10:00:04+01:00", 9e99}})
        .withGaps(1)
        .withSkipped(3)
        .listing({7, 8, 9})
        .saying({"ligne 7 : « 15/12/2026 10:00:01 1e308 »"}),
    ReadingCase("not_a_recording", [] { return QByteArray("<html><body>Orvalle</body></html>\n"); })
        .inFile("page.html")
        .withStatus(RecordingReader::Status::NotARecording)
        .saying({"n'est pas un enregistrement d'Orvalle", "ligne 1", "<html>"}),
    ReadingCase("binary_file_is_not_a_recording", [] { return QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); })
        .inFile("image.png")
        .withStatus(RecordingReader::Status::NotARecording)
        .saying({"n'est pas un enregistrement d'Orvalle"}),
    ReadingCase("a_long_line_without_end_is_not_a_recording", [] { return QByteArray(3 << 20, 'x'); })
        .inFile("archive.bin")
        .withStatus(RecordingReader::Status::NotARecording)
        .saying({"n'est pas un enregistrement d'Orvalle (ligne 1 : « xxxxxxxxxx"}),
    ReadingCase("an_overlong_line_is_skipped",
                [] {
                    QByteArray b = ownFile(french(), {kFive[0], kFive[1]});
                    b += "15/12/2026\t10:00:05\t" + QByteArray(2 << 20, '7') + "\r\n"; // line 8
                    return b + recordLine(french(), instant(kFive[2].iso), kFive[2].celsius);
                })
        .withRecords({kFive[0], kFive[1], kFive[2]})
        .withSkipped(1)
        .listing({8})
        .saying({"ligne 8 : « 15/12/2026 10:00:05 7777"}),
    ReadingCase("empty_file_is_not_a_recording", [] { return QByteArray(); })
        .inFile("vide.txt")
        .withStatus(RecordingReader::Status::NotARecording)
        .saying({"est vide"}),
    ReadingCase("recording_without_records", [] { return Recorder::header(); }),
    ReadingCase("header_cut_short", [] { return Recorder::header().left(20); })
        .withLastLineCut(2)
        .saying({"Dernière ligne incomplète"}),
    ReadingCase("header_cut_between_its_cr_and_lf", [] { return Recorder::header().left(8); })
        .withLastLineCut(1)
        .saying({"Dernière ligne incomplète"}),
    ReadingCase("records_without_header", [] { return ownFile(french(), kFive).mid(Recorder::header().size()); })
        .withRecords(kFive),
    ReadingCase("ambiguous_dates_read_in_the_c_region_order",
                [] {
                    return QByteArray(Recorder::header()
                                      + "01/02/2026\t10:00:00\t21,50\r\n01/02/2026\t10:00:01\t21,60\r\n");
                })
        .readIn(cRegion)
        .withRecords({{"2026-01-02T10:00:00+01:00", 21.5}, {"2026-01-02T10:00:01+01:00", 21.6}})
        .saying({"Dates lues dans l'ordre mois/jour/année, celui de la région"}),
    ReadingCase("ambiguous_dates_read_in_the_french_order",
                [] {
                    return QByteArray(Recorder::header()
                                      + "01/02/2026\t10:00:00\t21,50\r\n01/02/2026\t10:00:01\t21,60\r\n");
                })
        .withRecords({{"2026-02-01T10:00:00+01:00", 21.5}, {"2026-02-01T10:00:01+01:00", 21.6}})
        .saying({"Dates lues dans l'ordre jour/mois/année, celui de la région"}),
    ReadingCase("a_day_past_twelve_decides_over_the_region",
                [] {
                    return QByteArray(Recorder::header()
                                      + "12/02/2026\t23:59:59\t21,50\r\n13/02/2026\t00:00:00\t21,60\r\n");
                })
        .readIn(cRegion)
        .withRecords({{"2026-02-12T23:59:59+01:00", 21.5}, {"2026-02-13T00:00:00+01:00", 21.6}})
        .notSaying({"Dates lues"}),
    // Both orders in one file: the region's is taken, and the dates it cannot
    // hold are only found out once the whole file is read; each is listed
    // with its own line, blank and damaged lines between them counted.
    ReadingCase("dates_in_both_orders_are_skipped_where_the_region_cannot_hold_them",
                [] {
                    return QByteArray(Recorder::header()
                                      + "13/02/2026\t10:00:00\t21,50\r\n" // line 6: day first
                                      + "\r\n"                              // 7
                                      + "02/14/2026\t10:00:01\t21,60\r\n" // 8: month first
                                      + "abc\r\n"                           // 9
                                      + "14/02/2026\t10:00:02\t21,70\r\n" // 10
                                      + "02/15/2026\t10:00:03\t21,80\r\n" // 11
                                      + "02/16/2026\t10:00:04\t21,90\r\n"); // 12
                })
        .withRecords({{"2026-02-13T10:00:00+01:00", 21.5}, {"2026-02-14T10:00:02+01:00", 21.7}})
        .withGaps(1)
        .withSkipped(4)
        .listing({8, 9, 11, 12}),
    ReadingCase("gaps_of_more_than_two_seconds",
                [] {
                    return ownFile(french(), {{"2026-12-15T10:00:00+01:00", 20},
                                              {"2026-12-15T10:00:02+01:00", 20},
                                              {"2026-12-15T10:00:05+01:00", 20},
                                              {"2026-12-15T11:00:00+01:00", 20}});
                })
        .withRecords({{"2026-12-15T10:00:00+01:00", 20},
                      {"2026-12-15T10:00:02+01:00", 20},
                      {"2026-12-15T10:00:05+01:00", 20},
                      {"2026-12-15T11:00:00+01:00", 20}})
        .withGaps(2),
    ReadingCase("clock_set_back_by_hand",
                [] {
                    return QByteArray(Recorder::header()
                                      + "15/12/2026\t10:00:05\t21,50\r\n15/12/2026\t10:00:02\t21,60\r\n"
                                      + "15/12/2026\t10:00:06\t21,70\r\n");
                })
        .withRecords({{"2026-12-15T10:00:05+01:00", 21.5}, {"2026-12-15T10:00:06+01:00", 21.7}})
        .withBackwards(1)
        .saying({"1 mesure dont l'heure recule"}),
    // Spring: 02:00 to 03:00 does not exist; the records jump an hour on the
    // clock and not in time.
    ReadingCase("spring_change_of_clock",
                [] { return everySecond(french(), "2026-03-29T01:59:00+01:00", "2026-03-29T03:01:00+02:00"); })
        .withSecondBySecond(121, "2026-03-29T01:59:00+01:00", "2026-03-29T03:01:00+02:00"),
    // Autumn: 02:00 to 03:00 comes twice; the second pass follows the first.
    ReadingCase("autumn_change_of_clock",
                [] { return everySecond(french(), "2026-10-25T01:59:00+02:00", "2026-10-25T03:01:00+01:00"); })
        .withSecondBySecond(2 * 3600 + 121, "2026-10-25T01:59:00+02:00", "2026-10-25T03:01:00+01:00"),
    ReadingCase("autumn_change_in_the_c_region",
                [] { return everySecond(cRegion(), "2026-10-25T02:58:00+02:00", "2026-10-25T02:02:00+01:00"); })
        .readIn(cRegion)
        .withSecondBySecond(241, "2026-10-25T02:58:00+02:00", "2026-10-25T02:02:00+01:00"),
    ReadingCase("autumn_change_after_a_silence_in_the_repeated_hour",
                [] {
                    return ownFile(french(), {{"2026-10-25T02:50:00+02:00", 20},
                                              {"2026-10-25T02:10:00+01:00", 21},
                                              {"2026-10-25T02:20:00+01:00", 22}});
                })
        .withRecords(
            {{"2026-10-25T02:50:00+02:00", 20}, {"2026-10-25T02:10:00+01:00", 21}, {"2026-10-25T02:20:00+01:00", 22}})
        .withGaps(2),
};

class Reading : public ::testing::TestWithParam<ReadingCase> {
protected:
    ParisTime paris;
    QTemporaryDir dir;
};

TEST_P(Reading, RecordsGapsAndNoticesAreThoseOfTheFile)
{
    const ReadingCase &c = GetParam();
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QString::fromLatin1(c.fileName));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content());
    }
    RecordingReader reader(path, c.reading());
    const bool ok = reader.read();
    ASSERT_EQ(reader.status(), c.status) << reader.error().toStdString();
    EXPECT_EQ(ok, c.status == RecordingReader::Status::Read);
    const Recording &r = reader.recording();
    const ReadingNotes &n = reader.notes();
    QString said = ok ? readingNotices(n, r.size()).join(QLatin1Char('\n')) : reader.error();
    for (const char *text : c.said)
        EXPECT_TRUE(said.contains(QString::fromUtf8(text))) << "missing: " << text << "\nin: " << said.toStdString();
    for (const char *text : c.unsaid)
        EXPECT_FALSE(said.contains(QString::fromUtf8(text)))
            << "unexpected: " << text << "\nin: " << said.toStdString();
    if (!ok)
        return;

    if (c.count < 0) {
        ASSERT_EQ(r.size(), int(c.records.size()));
        for (size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(r.timeAt(int(i)), instant(c.records[i].iso)) << "record " << i << " " << c.records[i].iso;
            EXPECT_DOUBLE_EQ(r.temperatureAt(int(i)), c.records[i].celsius) << "record " << i;
        }
    } else {
        ASSERT_EQ(r.size(), c.count);
        if (c.first) {
            EXPECT_EQ(r.firstTime(), instant(c.first));
            EXPECT_EQ(r.lastTime(), instant(c.last));
            // Every second once: time runs on through the change.
            for (int i = 1; i < r.size(); ++i)
                ASSERT_EQ(r.timeAt(i) - r.timeAt(i - 1), 1) << "at record " << i;
        }
    }
    EXPECT_EQ(r.gapCount(), c.gaps);
    EXPECT_EQ(n.skipped, c.skipped);
    std::vector<qint64> listed;
    for (const SkippedLine &l : n.firstSkipped)
        listed.push_back(l.number);
    EXPECT_EQ(listed, c.listedLines);
    EXPECT_EQ(n.lastLineCut, c.cutLine != 0);
    if (c.cutLine) {
        EXPECT_EQ(n.cutLine.number, c.cutLine);
    }
    EXPECT_EQ(n.backwards, c.backwards);
}

INSTANTIATE_TEST_SUITE_P(Files, Reading, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadingCase> &info) { return info.param.name; });

TEST(ReadingErrors, AMissingFileIsSaidInFrench)
{
    RecordingReader reader(QStringLiteral("/nonexistent/folder/essai.txt"), RegionalSettings::frenchLike());
    EXPECT_FALSE(reader.read());
    EXPECT_EQ(reader.status(), RecordingReader::Status::Unreadable);
    EXPECT_EQ(reader.error(), QStringLiteral("Le fichier /nonexistent/folder/essai.txt n'existe pas."));
}

TEST(ReadingErrors, AFolderIsNoRecording)
{
    QTemporaryDir dir;
    RecordingReader reader(dir.path(), RegionalSettings::frenchLike());
    EXPECT_FALSE(reader.read());
    EXPECT_EQ(reader.status(), RecordingReader::Status::NotARecording);
    EXPECT_TRUE(reader.error().contains(QStringLiteral("ce n'est pas un enregistrement d'Orvalle")));
}

// The pyramid and the running sums against a plain walk over the records,
// on random spans of a recording with plateaus (ties) and gaps.
TEST(SpanFigures, LowestHighestMeanAndGapsOfAnySpanAreThoseOfAPlainCount)
{
    std::mt19937 random(7);
    Recording r;
    qint64 t = 1'800'000'000;
    for (int i = 0; i < 5000; ++i) {
        t += random() % 50 == 0 ? 10 : 1;
        r.append(t, double(int(random() % 40)) / 4);
    }
    for (int k = 0; k < 3000; ++k) {
        int from = int(random() % 5000), to = int(random() % 5000);
        if (from > to)
            std::swap(from, to);
        ++to;
        const Recording::Extremes e = r.extremes(from, to);
        int lowest = from, highest = from;
        double sum = 0;
        for (int i = from; i < to; ++i) {
            if (r.temperatureAt(i) < r.temperatureAt(lowest))
                lowest = i;
            if (r.temperatureAt(i) > r.temperatureAt(highest))
                highest = i;
            sum += r.temperatureAt(i);
        }
        ASSERT_EQ(e.lowest, lowest) << from << ".." << to;
        ASSERT_EQ(e.highest, highest) << from << ".." << to;
        ASSERT_NEAR(r.mean(from, to), sum / (to - from), 1e-9);
        int gaps = 0;
        for (int i = from + 1; i < to; ++i)
            gaps += r.timeAt(i) - r.timeAt(i - 1) > 2 ? 1 : 0;
        ASSERT_EQ(r.gapsIn(from, to), gaps) << from << ".." << to;
    }
    int gaps = 0;
    for (int i = 1; i < r.size(); ++i)
        gaps += r.timeAt(i) - r.timeAt(i - 1) > 2 ? 1 : 0;
    EXPECT_EQ(r.gapCount(), gaps);
}

TEST(SpanFigures, TheFiguresTextGivesTheExtremesWithTheirTimes)
{
    ParisTime paris;
    Recording r;
    r.append(instant("2026-12-15T10:00:00+01:00"), 21.5);
    r.append(instant("2026-12-15T10:00:01+01:00"), 19.25);
    r.append(instant("2026-12-15T10:00:02+01:00"), 23.75);
    r.append(instant("2026-12-15T10:00:03+01:00"), 19.25);
    const SpanFigures f = figuresOf(r, double(r.firstTime()), double(r.lastTime()));
    EXPECT_EQ(f.count(), 4);
    EXPECT_EQ(figuresText(r, f, RegionalSettings::frenchLike()),
              QStringLiteral("Minimum 19,25 °C le 15/12/2026 à 10:00:01 · moyenne 20,94 °C · maximum 23,75 °C le "
                             "15/12/2026 à 10:00:02"));
    EXPECT_EQ(figuresText(r, f, RegionalSettings{}),
              QStringLiteral("Minimum 19.25 °C le 12/15/26 à 10:00:01 · moyenne 20.94 °C · maximum 23.75 °C le "
                             "12/15/26 à 10:00:02"));
    EXPECT_EQ(durationText(3600 * 26 + 61), QStringLiteral("1 j 02 h 01 min"));
    EXPECT_EQ(durationText(3661), QStringLiteral("1 h 01 min 01 s"));
    EXPECT_EQ(durationText(59), QStringLiteral("59 s"));
}

// A recording still being written: what is added is read, a record whose
// end has not come yet waits for it, and a file replaced by a new recording
// under the same name is told.
TEST(GrowingFile, AddedRecordsAreReadAndALineWaitsForItsEnd)
{
    ParisTime paris;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("essai.txt"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    f.write(ownFile(french(), {kFive[0], kFive[1]}));
    RecordingReader reader(path, french());
    ASSERT_TRUE(reader.read());
    EXPECT_EQ(reader.recording().size(), 2);
    EXPECT_EQ(reader.readMore(), 0);

    const QByteArray third = recordLine(french(), instant(kFive[2].iso), kFive[2].celsius);
    f.write(third.left(15));
    EXPECT_EQ(reader.readMore(), 0);
    EXPECT_TRUE(reader.notes().lastLineCut);
    f.write(third.mid(15) + recordLine(french(), instant(kFive[3].iso), kFive[3].celsius));
    EXPECT_EQ(reader.readMore(), 2);
    EXPECT_FALSE(reader.notes().lastLineCut);
    ASSERT_EQ(reader.recording().size(), 4);
    EXPECT_EQ(reader.recording().timeAt(2), instant(kFive[2].iso));
    EXPECT_DOUBLE_EQ(reader.recording().temperatureAt(3), kFive[3].celsius);
    f.close();

    // A new recording under that name: the earlier one moved to its backup.
    ASSERT_TRUE(QFile::rename(path, dir.filePath(QStringLiteral("essai.BAK"))));
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.write(ownFile(french(), {kFive[4]}));
    again.close();
    EXPECT_EQ(reader.readMore(), -1);
}
// A start that could be a recording cut short, then what is added shows it
// is not one: the growing file gets the verdict of the whole file read at
// once, whether its first line has ended yet or not.
TEST(GrowingFile, AStartThatGrowsIntoSomethingElseIsToldAsTheWholeFileIs)
{
    struct Case {
        const char *start, *added;
    };
    const Case cases[] = {
        {"Orv", "\xdfOrva"},            // a header's start, then bytes no header has; no line end yet
        {"Orvalle", " 2\r\n"},          // a header's start, then a line that is none
        {"  15/12", "/2026 10:00\r\n"}, // a record's start, then a line that is none
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + c.added);
        const QString path = dir.filePath(QStringLiteral("essai.txt"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
        f.write(c.start);
        RecordingReader reader(path, french());
        ASSERT_TRUE(reader.read()) << reader.error().toStdString();
        f.write(c.added);
        f.close();
        RecordingReader whole(path, french());
        ASSERT_FALSE(whole.read());

        EXPECT_LE(reader.readMore(), 0);
        EXPECT_EQ(reader.status(), RecordingReader::Status::NotARecording);
        EXPECT_EQ(reader.error().toStdString(), whole.error().toStdString());
        EXPECT_TRUE(reader.recording().isEmpty());
        EXPECT_EQ(reader.readMore(), -1);
    }
}
} // namespace
