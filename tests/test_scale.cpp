// "Valider": reading, validation, fallback, axis labels, sampling interval,
// all through the real window and its real message boxes.
#include "platform/widgets/canvas.h"
#include "simulatorprocess.h"
#include "testsupport.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <array>
#include <climits>
#include <ostream>
#include <vector>

namespace {
enum Unit { Seconds, Minutes, Hours, Days };

// What the window shows once "Valider" has finished. Written with a comma;
// under a point region every comma reads as a point.
struct Outcome {
    std::array<const char *, 3> edits;
    Unit unit;
    const char *readout;
    int interval;
    std::array<const char *, 9> xLabels;  // Labelx0 .. Labelx8, "°C" left off
    std::array<const char *, 12> tLabels; // Labelt1 .. Labelt12
};

const std::array<const char *, 9> kX8to40 = {"8,00",  "12,00", "16,00", "20,00", "24,00",
                                             "28,00", "32,00", "36,00", "40,00"};
const std::array<const char *, 12> kT60 = {"5,00",  "10,00", "15,00", "20,00", "25,00", "30,00",
                                           "35,00", "40,00", "45,00", "50,00", "55,00", "60,00"};
const std::array<const char *, 12> kTOne = {"0,08", "0,17", "0,25", "0,33", "0,42", "0,50",
                                            "0,58", "0,67", "0,75", "0,83", "0,92", "1,00"};

const Outcome kInitial{{"40,00", "8,00", "60,00"}, Seconds, "0,125 s", 125, kX8to40, kT60};
// The scale accepted before the error cases, so a fallback is visibly to
// the last accepted scale and not to the start-up one.
const Outcome kPrior{{"30,00", "-5,00", "2,00"},
                     Hours,
                     "15,000 s",
                     15000,
                     {"-5,00", "-0,63", "3,75", "8,13", "12,50", "16,88", "21,25", "25,63", "30,00"},
                     {"0,17", "0,33", "0,50", "0,67", "0,83", "1,00", "1,17", "1,33", "1,50", "1,67", "1,83", "2,00"}};
const Outcome kOneMinute{{"40,00", "8,00", "1,00"}, Minutes, "0,125 s", 125, kX8to40, kTOne};
const Outcome k144s{
    {"40,00", "8,00", "144,00"},
    Seconds,
    "0,300 s",
    299,
    kX8to40,
    {"12,00", "24,00", "36,00", "48,00", "60,00", "72,00", "84,00", "96,00", "108,00", "120,00", "132,00", "144,00"}};
const Outcome kOneDay{{"40,00", "8,00", "1,00"}, Days, "180,000 s", 180000, kX8to40, kTOne};
const Outcome kMinus10to10{{"10,00", "-10,00", "60,00"},
                           Seconds,
                           "0,125 s",
                           125,
                           {"-10,00", "-7,50", "-5,00", "-2,50", "0,00", "2,50", "5,00", "7,50", "10,00"},
                           kT60};
// 100000 days: 18000000 s per column is beyond the timer, which then ticks
// at its longest interval while the texts keep the scale as entered.
const Outcome kLongSweep{{"40,00", "8,00", "100000,00"},
                         Days,
                         "18000000,000 s",
                         INT_MAX,
                         kX8to40,
                         {"8333,33", "16666,67", "25000,00", "33333,33", "41666,67", "50000,00", "58333,33", "66666,67",
                          "75000,00", "83333,33", "91666,67", "100000,00"}};
// 11930 days: 2147400 s per column, just inside the timer's range.
const Outcome kLongestFitting{{"40,00", "8,00", "11930,00"},
                              Days,
                              "2147400,000 s",
                              2147400000,
                              kX8to40,
                              {"994,17", "1988,33", "2982,50", "3976,67", "4970,83", "5965,00", "6959,17", "7953,33",
                               "8947,50", "9941,67", "10935,83", "11930,00"}};

struct ScaleCase {
    const char *name;
    bool afterPrior;                  // kPrior accepted first
    const char *tMax, *tMin, *period; // typed with a comma
    Unit unit;
    std::vector<const char *> boxes; // captions, in order
    const Outcome *outcome;
};

const ScaleCase kCases[] = {
    {"Typed40And8And60s", true, "40", "8", "60", Seconds, {}, &kInitial},
    {"OneMinute", true, "40", "8", "1", Minutes, {}, &kOneMinute},
    {"Period59_99s", true, "40", "8", "59,99", Seconds, {"Erreur2"}, &kPrior},
    {"HalfMinute", true, "40", "8", "0,5", Minutes, {"Erreur2"}, &kPrior},
    {"EqualTemperatures", true, "20", "20", "60", Seconds, {"Erreur 1"}, &kPrior},
    {"TmaxBelowTminAnd30s", true, "10", "20", "30", Seconds, {"Erreur 1", "Erreur2"}, &kPrior},
    {"ErrorsFallBackToStartScale", false, "10", "20", "30", Seconds, {"Erreur 1", "Erreur2"}, &kInitial},
    {"Period144s", false, "40", "8", "144", Seconds, {}, &k144s},
    {"OneDay", false, "40", "8", "1", Days, {}, &kOneDay},
    {"Minus10To10", false, "10", "-10", "60", Seconds, {}, &kMinus10to10},
    {"WrongSeparator", true, "40.5", "0", "5", Minutes, {"Erreur 4"}, &kPrior},
    {"Letter", true, "40", "1O", "5", Minutes, {"Erreur 4"}, &kPrior},
    {"EmptyBox", true, "40", "0", "", Days, {"Erreur 4"}, &kPrior},
    {"NotANumberAtStart", false, "50", "abc", "2", Hours, {"Erreur 4"}, &kInitial},
    {"BeyondTheDouble", true, "1e309", "0", "60", Seconds, {"Erreur 4"}, &kPrior},
    // Entries that convert but overflow the double further on.
    {"SamplePeriodOverflows", true, "40", "8", "1e306", Days, {"Erreur 4"}, &kPrior},
    {"TimeLabelOverflows", true, "40", "8", "1,7976931348623157e308", Seconds, {"Erreur 4"}, &kPrior},
    {"TemperatureLabelOverflows", true, "1,7976931348623157e308", "-1e308", "60", Seconds, {"Erreur 4"}, &kPrior},
    {"LongSweepHeldAtLongestInterval", false, "40", "8", "100000", Days, {}, &kLongSweep},
    {"LongestIntervalThatFits", false, "40", "8", "11930", Days, {}, &kLongestFitting},
};

void PrintTo(const ScaleCase &c, std::ostream *os) { *os << c.name; }

QString boxText(const QString &caption)
{
    if (caption == QLatin1String("Erreur 4"))
        return QStringLiteral("Valeur non valide !");
    if (caption == QLatin1String("Erreur 1"))
        return QStringLiteral("T max doit être supérieure à T min !");
    return QStringLiteral("La période doit être supérieure à 60 s !");
}

// Under a point region the texts swap their comma and point.
QString regional(const char *text, bool pointRegion)
{
    QString s = QString::fromUtf8(text);
    if (!pointRegion)
        return s;
    for (QChar &c : s) {
        if (c == QLatin1Char(','))
            c = QLatin1Char('.');
        else if (c == QLatin1Char('.'))
            c = QLatin1Char(',');
    }
    return s;
}

class ScaleWindow : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        // The port control enables the group when the port opens.
        form->GroupBox1->setEnabled(true);
        form->show();
    }

    // Rebuilds the window under a point region, initial texts included.
    void usePointRegion()
    {
        form.reset();
        initialiseAcquisitionState();
        RegionalSettings::setCurrent(RegionalSettings::englishLike());
        form = std::make_unique<TForm1>();
        form->GroupBox1->setEnabled(true);
        form->show();
    }

    QRadioButton *radio(Unit u) const
    {
        switch (u) {
        case Seconds: return form->RadioButton4;
        case Minutes: return form->RadioButton1;
        case Hours: return form->RadioButton2;
        case Days: return form->RadioButton3;
        }
        return nullptr;
    }

    void enter(const QString &tMax, const QString &tMin, const QString &period, Unit unit)
    {
        form->Edit1->setText(tMax);
        form->Edit2->setText(tMin);
        form->Edit3->setText(period);
        radio(unit)->setChecked(true);
    }

    void clickValider() { QTest::mouseClick(form->Button1, Qt::LeftButton); }
};

class ScaleTable : public ScaleWindow, public ::testing::WithParamInterface<std::tuple<ScaleCase, bool>> { };

TEST_P(ScaleTable, ValiderShowsTheAcceptedScale)
{
    const ScaleCase &c = std::get<0>(GetParam());
    const bool point = std::get<1>(GetParam());
    if (point)
        usePointRegion();

    if (c.afterPrior) {
        BoxCloser closer;
        enter(QStringLiteral("30"), QStringLiteral("-5"), QStringLiteral("2"), Hours);
        clickValider();
        ASSERT_TRUE(closer.boxes().empty()) << "the prior scale was refused";
    }

    // A running sweep with a trace on the chart, so the stop, the restart
    // and the clearing all show.
    form->Timer3->start(3600 * 1000);
    form->Image1->canvas().penColor = 0xFFFF0000;
    form->Image1->canvas().penWidth = 2;
    form->Image1->canvas().moveTo(100, 100);
    form->Image1->canvas().lineTo(101, 100);
    acq.sweepX = 101;

    BoxCloser closer;
    std::vector<bool> timerRunningDuringBox;
    closer.onBox = [&](QMessageBox *) { timerRunningDuringBox.push_back(form->Timer3->isActive()); };
    enter(regional(c.tMax, point), regional(c.tMin, point), regional(c.period, point), c.unit);
    clickValider();

    ASSERT_EQ(closer.boxes().size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
        const SeenBox &b = closer.boxes()[i];
        EXPECT_EQ(b.title, QString::fromUtf8(c.boxes[i])) << "box " << i;
        EXPECT_EQ(b.text, boxText(b.title));
        EXPECT_EQ(b.icon, QMessageBox::NoIcon);
        EXPECT_EQ(b.buttonCount, 1);
        EXPECT_FALSE(timerRunningDuringBox[i]) << "sampling timer ran while box " << i << " was open";
    }

    const Outcome &o = *c.outcome;
    EXPECT_EQ(form->Edit1->text(), regional(o.edits[0], point));
    EXPECT_EQ(form->Edit2->text(), regional(o.edits[1], point));
    EXPECT_EQ(form->Edit3->text(), regional(o.edits[2], point));
    for (Unit u : {Seconds, Minutes, Hours, Days})
        EXPECT_EQ(radio(u)->isChecked(), u == o.unit) << "unit " << u;
    EXPECT_EQ(form->Labelsamplingperiod->text(), regional(o.readout, point));
    EXPECT_EQ(form->Timer3->interval(), o.interval);
    EXPECT_TRUE(form->Timer3->isActive());
    for (int k = 0; k <= 8; ++k)
        EXPECT_EQ(form->Labelx[k]->text(), regional(o.xLabels[k], point) + QStringLiteral("°C")) << "Labelx" << k;
    EXPECT_EQ(form->Labelt[0]->text(), QStringLiteral("0"));
    for (int k = 1; k <= 12; ++k)
        EXPECT_EQ(form->Labelt[k]->text(), regional(o.tLabels[k - 1], point)) << "Labelt" << k;

    // The chart restarted, and what is in force is what was saved.
    EXPECT_EQ(acq.sweepX, 0);
    EXPECT_EQ(form->Image1->pixel(100, 100), QColor(Qt::white));
    EXPECT_EQ(acq.tMaxSaved, acq.tMax);
    EXPECT_EQ(acq.tMinSaved, acq.tMin);
    EXPECT_EQ(acq.periodSaved, acq.period);
    EXPECT_EQ(acq.samplePeriodSaved, acq.samplePeriod);
    EXPECT_EQ(acq.unitSeconds, o.unit == Seconds);
    EXPECT_EQ(acq.unitMinutes, o.unit == Minutes);
    EXPECT_EQ(acq.unitHours, o.unit == Hours);
    EXPECT_EQ(acq.unitDays, o.unit == Days);
    EXPECT_EQ(acq.unitSecondsSaved, acq.unitSeconds);
    EXPECT_EQ(acq.unitMinutesSaved, acq.unitMinutes);
    EXPECT_EQ(acq.unitHoursSaved, acq.unitHours);
    EXPECT_EQ(acq.unitDaysSaved, acq.unitDays);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScaleTable, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ScaleTable::ParamType> &info) {
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) ? "_PointRegion" : "_CommaRegion");
                         });

// The start-up texts are what "Valider" writes for the start-up scale.
TEST_F(ScaleWindow, ValiderOnTheStartUpScaleKeepsEveryText)
{
    auto texts = [this] {
        QStringList t{form->Labelsamplingperiod->text(), form->Edit1->text(), form->Edit2->text(), form->Edit3->text()};
        for (CaptionLabel *l : form->Labelx)
            t << l->text();
        for (CaptionLabel *l : form->Labelt)
            t << l->text();
        return t;
    };
    const QStringList before = texts();
    BoxCloser closer;
    clickValider();
    EXPECT_TRUE(closer.boxes().empty());
    EXPECT_EQ(texts(), before);
}

// A huge but representable scale is accepted: every label is a number, none
// an overflow, and the temperature labels grow to the width of their text.
TEST_F(ScaleWindow, HugeFiniteTemperatureScaleIsAccepted)
{
    BoxCloser closer;
    enter(QStringLiteral("1e308"), QStringLiteral("-1e308"), QStringLiteral("60"), Seconds);
    clickValider();
    EXPECT_TRUE(closer.boxes().empty());
    // The double nearest 1e308 written from its 18 significant digits.
    const QString hugeText = QStringLiteral("100000000000000001") + QString(291, QLatin1Char('0'));
    EXPECT_EQ(form->Labelx[8]->text(), hugeText + QStringLiteral(",00°C"));
    EXPECT_EQ(form->Labelx[0]->text(), QLatin1Char('-') + hugeText + QStringLiteral(",00°C"));
    EXPECT_EQ(form->Labelx[4]->text(), QStringLiteral("0,00°C"));
    EXPECT_EQ(form->Labelx[8]->width(), form->Labelx[8]->sizeHint().width());
    EXPECT_EQ(form->Labelx[8]->pos(), QPoint(16, 88));
    EXPECT_TRUE(form->Timer3->isActive());
}

// While an error box is open the event loop runs: the 1 s readouts go on.
TEST_F(ScaleWindow, ReadoutsGoOnBehindAnErrorBox)
{
    BoxCloser closer(1300);
    enter(QStringLiteral("x"), QStringLiteral("8"), QStringLiteral("60"), Seconds);
    ASSERT_EQ(form->Label7time->text(), QStringLiteral("heure"));
    clickValider();
    ASSERT_EQ(closer.boxes().size(), 1u);
    EXPECT_NE(form->Label7time->text(), QStringLiteral("heure"));
}

// Each click starts a fresh interval, so the first tick comes one sampling
// interval after "Valider", from the left edge.
TEST_F(ScaleWindow, FirstTickAfterValiderDrawsColumnOne)
{
    acq.temperature = 24.0;
    BoxCloser closer;
    clickValider();
    ASSERT_TRUE(waitFor([] { return acq.sweepX >= 1; }, 2000));
    EXPECT_EQ(form->Image1->pixel(1, 160), QColor(Qt::red));
}
// The sweep driven by the instrument: a fixed 30,0 °C on a scale of 8 to
// 40 °C lies on row (30 - 40) × -320 / 32 = 100, off every grid line.
TEST_F(ScaleWindow, SweepFollowsTheInstrumentAndWraps)
{
    Simulator sim({QStringLiteral("--temp"), QStringLiteral("30,0")});
    ASSERT_NO_FATAL_FAILURE(openPortOn(*form, sim));
    ASSERT_TRUE(waitFor([] { return acq.temperature == 30.0; }, 10000)) << "temperature " << acq.temperature;

    BoxCloser closer;
    enter(QStringLiteral("40"), QStringLiteral("8"), QStringLiteral("60"), Seconds);
    clickValider();
    ASSERT_TRUE(closer.boxes().empty());
    ASSERT_TRUE(waitFor([] { return acq.sweepX >= 12; }, 10000));
    EXPECT_DOUBLE_EQ(acq.plotY, 100.0);
    const ChartImage *chart = form->Image1;
    for (int x = 2; x <= 10; ++x) {
        EXPECT_EQ(chart->pixel(x, 100), QColor(Qt::red)) << "column " << x;
        EXPECT_EQ(chart->pixel(x, 60), QColor(Qt::white)) << "column " << x;
        EXPECT_EQ(chart->pixel(x, 140), QColor(Qt::white)) << "column " << x;
    }
    // Nothing drawn ahead of the trace yet.
    EXPECT_EQ(chart->pixel(300, 100), QColor(Qt::white));

    // Jump to the end of the sweep with a mark in the left half, off the
    // trace and the grid: the wrap must whiten it and carry on from the left.
    // Done between two ticks; the pen is left where the tick at 470 would
    // have left it.
    Canvas &c = form->Image1->canvas();
    c.penColor = 0xFFFF0000;
    c.penWidth = 1;
    c.moveTo(150, 250);
    c.lineTo(151, 250);
    ASSERT_EQ(chart->pixel(150, 250), QColor(Qt::red));
    c.moveTo(470, 100);
    acq.sweepX = 470;
    ASSERT_TRUE(waitFor([] { return acq.sweepX >= 3 && acq.sweepX < 470; }, 10000));
    EXPECT_EQ(chart->pixel(150, 250), QColor(Qt::white));
    EXPECT_EQ(chart->pixel(475, 100), QColor(Qt::red)); // the right half keeps its trace
    EXPECT_EQ(chart->pixel(1, 100), QColor(Qt::red));
    EXPECT_EQ(chart->pixel(2, 100), QColor(Qt::red));
    EXPECT_TRUE(form->Timer3->isActive());
}

} // namespace
