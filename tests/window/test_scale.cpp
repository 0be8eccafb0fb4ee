// "Valider" in the window, with the port open on the simulator: the boxes of
// a refused entry in order, over a stopped sweep; the edits, unit buttons,
// axis labels and sampling readout rewritten for the scale in force; the
// chart cleared and the sweep started again from the left edge.
// Validation itself, case by case, is in test_scale_validation.
#include "platform/widgets/canvas.h"
#include "scaletesting.h"
#include "simulatorprocess.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <array>
#include <climits>
#include <ostream>
#include <vector>

namespace {
const QColor kRed(255, 0, 0), kWhite(255, 255, 255);

// What the window shows once "Valider" has finished. Written with a comma;
// under a point region every comma reads as a point.
struct Outcome {
    std::array<const char *, 3> edits;
    SweepUnit unit;
    const char *readout;
    int interval;
    std::array<const char *, 9> temperatureLabels; // 0 .. 8, "°C" left off
    std::array<const char *, 12> timeLabels;       // 1 .. 12
};

const std::array<const char *, 9> kT8to40 = {"8,00",  "12,00", "16,00", "20,00", "24,00",
                                             "28,00", "32,00", "36,00", "40,00"};
const std::array<const char *, 12> kSweepOne = {"0,08", "0,17", "0,25", "0,33", "0,42", "0,50",
                                                "0,58", "0,67", "0,75", "0,83", "0,92", "1,00"};

const Outcome kInitial{
    {"40,00", "8,00", "60,00"},
    SweepUnit::Seconds,
    "0,125 s",
    125,
    kT8to40,
    {"5,00", "10,00", "15,00", "20,00", "25,00", "30,00", "35,00", "40,00", "45,00", "50,00", "55,00", "60,00"}};
// The scale accepted before some cases, so a refusal visibly keeps the last
// accepted scale and not the start-up one. It samples at the start-up pace,
// so its sweep has drawn a trace before the case's "Valider".
const Outcome kPrior{{"30,00", "-5,00", "1,00"},
                     SweepUnit::Minutes,
                     "0,125 s",
                     125,
                     {"-5,00", "-0,63", "3,75", "8,13", "12,50", "16,88", "21,25", "25,63", "30,00"},
                     kSweepOne};
const Outcome k144s{
    {"40,00", "8,00", "144,00"},
    SweepUnit::Seconds,
    "0,300 s",
    299,
    kT8to40,
    {"12,00", "24,00", "36,00", "48,00", "60,00", "72,00", "84,00", "96,00", "108,00", "120,00", "132,00", "144,00"}};
// Beyond the timer: it ticks at its longest interval, the texts keep the
// scale as entered.
const Outcome kLongSweep{{"40,00", "8,00", "100000,00"},
                         SweepUnit::Days,
                         "18000000,000 s",
                         INT_MAX,
                         kT8to40,
                         {"8333,33", "16666,67", "25000,00", "33333,33", "41666,67", "50000,00", "58333,33", "66666,67",
                          "75000,00", "83333,33", "91666,67", "100000,00"}};

struct Entry {
    const char *tMax, *tMin, *period; // typed with a comma
    SweepUnit unit;
};

const Entry kStartEntry{"40", "8", "60", SweepUnit::Seconds};
const Entry kPriorEntry{"30", "-5", "1", SweepUnit::Minutes};

struct WindowCase {
    const char *name;
    bool afterPrior; // kPrior in force, else the start-up scale
    Entry entry;
    std::vector<const char *> boxes; // captions, in order
    const Outcome *outcome;
};

const WindowCase kCases[] = {
    {"BackToTheStartScale", true, {"40", "8", "60", SweepUnit::Seconds}, {}, &kInitial},
    {"Period144s", false, {"40", "8", "144", SweepUnit::Seconds}, {}, &k144s},
    {"TmaxBelowTminAnd30s", true, {"10", "20", "30", SweepUnit::Seconds}, {"Erreur 1", "Erreur2"}, &kPrior},
    {"ErrorsKeepTheStartScale", false, {"10", "20", "30", SweepUnit::Seconds}, {"Erreur 1", "Erreur2"}, &kInitial},
    {"NotANumber", true, {"50", "abc", "2", SweepUnit::Hours}, {"Erreur 4"}, &kPrior},
    {"EmptyBox", true, {"40", "0", "", SweepUnit::Days}, {"Erreur 4"}, &kPrior},
    {"LongSweepHeldAtLongestInterval", false, {"40", "8", "100000", SweepUnit::Days}, {}, &kLongSweep},
};

void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.name; }

// The window shown, under the region the test asks for, its port open on
// the simulator so the scale's group is enabled.
class ScaleWindow : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (pointRegion()) {
            window.reset();
            window = std::make_unique<ProgramWindow>(RegionalSettings::englishLike());
        }
        window->show();
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        sim.reset();
    }
    virtual bool pointRegion() const { return false; }
    QChar separator() const { return pointRegion() ? QLatin1Char('.') : QLatin1Char(','); }
    QString text(const char *t) const { return regional(t, pointRegion()); }

    // Opens the port on a simulator started with `args` and waits for the
    // mean of 30 readings, so the trace lies at the instrument's value.
    void openPort(const QStringList &args = {})
    {
        sim = std::make_unique<Simulator>(args);
        ASSERT_NO_FATAL_FAILURE(openPortOn(*window, *sim));
        ASSERT_TRUE(waitFor([&] { return window->session().mean().isComplete(); }, 20000));
    }

    QLineEdit *edit(const char *name) { return control<QLineEdit>(name); }
    QRadioButton *radio(SweepUnit u)
    {
        switch (u) {
        case SweepUnit::Seconds: return control<QRadioButton>("sweepInSeconds");
        case SweepUnit::Minutes: return control<QRadioButton>("sweepInMinutes");
        case SweepUnit::Hours: return control<QRadioButton>("sweepInHours");
        case SweepUnit::Days: return control<QRadioButton>("sweepInDays");
        }
        return nullptr;
    }
    QTimer *samplingTimer() { return findIn<QTimer>(window.get(), "samplingTimer"); }
    ChartImage *chart() { return control<ChartImage>("chart"); }
    QString label(const QString &name) { return captionOf(window.get(), qPrintable(name)); }

    // Types the entry over the edits' texts and clicks its unit.
    void enter(const Entry &e)
    {
        const QString texts[] = {text(e.tMax), text(e.tMin), text(e.period)};
        QLineEdit *edits[] = {edit("tMaxEdit"), edit("tMinEdit"), edit("periodEdit")};
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(edits[i], Qt::Key_A, Qt::ControlModifier);
            if (texts[i].isEmpty())
                QTest::keyClick(edits[i], Qt::Key_Backspace);
            else
                QTest::keyClicks(edits[i], texts[i]);
            ASSERT_EQ(edits[i]->text(), texts[i]);
        }
        radio(e.unit)->click();
    }
    void clickValider() { button("validateButton")->click(); }

    // Red pixels of the trace on the chart, from column x0 to x1.
    int redIn(int x0, int x1)
    {
        int n = 0;
        for (int x = x0; x <= x1; ++x)
            for (int y = 0; y <= 320; ++y)
                n += chart()->pixel(x, y) == kRed;
        return n;
    }

    std::unique_ptr<Simulator> sim;
};

class ScaleTable : public ScaleWindow, public ::testing::WithParamInterface<std::tuple<WindowCase, bool>> {
protected:
    bool pointRegion() const override { return std::get<1>(GetParam()); }
};

TEST_P(ScaleTable, ValiderShowsTheScaleInForceAndRestartsTheSweep)
{
    const WindowCase &c = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(openPort());

    // A running sweep with a trace on the chart, so the stop, the restart
    // and the clearing all show.
    {
        BoxCloser closer;
        ASSERT_NO_FATAL_FAILURE(enter(c.afterPrior ? kPriorEntry : kStartEntry));
        clickValider();
        ASSERT_TRUE(closer.boxes().empty()) << "the scale before the case was refused";
    }
    ASSERT_TRUE(waitFor([&] { return redIn(2, 6) > 0; }, 20000)) << "no trace";

    BoxCloser closer;
    std::vector<bool> samplingDuringBox;
    closer.onBox = [&](QMessageBox *) { samplingDuringBox.push_back(samplingTimer()->isActive()); };
    ASSERT_NO_FATAL_FAILURE(enter(c.entry));
    clickValider();

    ASSERT_EQ(closer.boxes().size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
        const SeenBox &b = closer.boxes()[i];
        EXPECT_EQ(b.title, QString::fromUtf8(c.boxes[i])) << "box " << i;
        EXPECT_EQ(b.text, scaleMessageText(b.title));
        EXPECT_EQ(b.icon, QMessageBox::NoIcon);
        EXPECT_EQ(b.buttonCount, 1);
        EXPECT_FALSE(samplingDuringBox[i]) << "the sampling timer ran while box " << i << " was open";
    }

    const Outcome &o = *c.outcome;
    EXPECT_EQ(edit("tMaxEdit")->text(), text(o.edits[0]));
    EXPECT_EQ(edit("tMinEdit")->text(), text(o.edits[1]));
    EXPECT_EQ(edit("periodEdit")->text(), text(o.edits[2]));
    for (SweepUnit u : {SweepUnit::Seconds, SweepUnit::Minutes, SweepUnit::Hours, SweepUnit::Days})
        EXPECT_EQ(radio(u)->isChecked(), u == o.unit) << "unit " << int(u);
    EXPECT_EQ(label(QStringLiteral("samplingReadout")), text(o.readout));
    for (int k = 0; k <= 8; ++k)
        EXPECT_EQ(label(QStringLiteral("temperatureAxisLabel%1").arg(k)),
                  text(o.temperatureLabels[size_t(k)]) + QStringLiteral("°C"))
            << "temperature label " << k;
    EXPECT_EQ(label(QStringLiteral("timeAxisLabel0")), QStringLiteral("0"));
    for (int k = 1; k <= 12; ++k)
        EXPECT_EQ(label(QStringLiteral("timeAxisLabel%1").arg(k)), text(o.timeLabels[size_t(k - 1)]))
            << "time label " << k;

    // The scale in force is the one shown, and the sweep runs on it from a
    // blank chart (no tick can have come since: the test has not let the
    // event loop run).
    const Scale &inForce = window->session().scale();
    EXPECT_EQ(formatFixed(inForce.tMax, 2, separator()), text(o.edits[0]));
    EXPECT_EQ(formatFixed(inForce.tMin, 2, separator()), text(o.edits[1]));
    EXPECT_EQ(formatFixed(inForce.period, 2, separator()), text(o.edits[2]));
    EXPECT_EQ(inForce.unit, o.unit);
    EXPECT_TRUE(samplingTimer()->isActive());
    EXPECT_EQ(samplingTimer()->interval(), o.interval);
    EXPECT_EQ(window->session().sweep().column(), 0);
    EXPECT_EQ(redIn(0, 480), 0) << "the chart was not cleared";
    EXPECT_EQ(chart()->pixel(40, 40), QColor(0, 0, 255)) << "the grid was not repainted";
}

INSTANTIATE_TEST_SUITE_P(Cases, ScaleTable, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ScaleTable::ParamType> &info) {
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) ? "_PointRegion" : "_CommaRegion");
                         });

// The start-up texts are what "Valider" writes for the start-up scale.
TEST_F(ScaleWindow, ValiderOnTheStartUpScaleKeepsEveryText)
{
    ASSERT_NO_FATAL_FAILURE(openPort());
    auto texts = [this] {
        QStringList t{label(QStringLiteral("samplingReadout")), edit("tMaxEdit")->text(), edit("tMinEdit")->text(),
                      edit("periodEdit")->text()};
        for (int k = 0; k <= 8; ++k)
            t << label(QStringLiteral("temperatureAxisLabel%1").arg(k));
        for (int k = 0; k <= 12; ++k)
            t << label(QStringLiteral("timeAxisLabel%1").arg(k));
        return t;
    };
    const QStringList before = texts();
    BoxCloser closer;
    clickValider();
    EXPECT_TRUE(closer.boxes().empty());
    EXPECT_EQ(texts(), before);
    EXPECT_TRUE(samplingTimer()->isActive());
}

// A huge but representable scale is accepted: every label is a number, none
// an overflow, and the temperature labels grow to the width of their text.
TEST_F(ScaleWindow, HugeFiniteTemperatureScaleIsAccepted)
{
    ASSERT_NO_FATAL_FAILURE(openPort());
    BoxCloser closer;
    ASSERT_NO_FATAL_FAILURE(enter({"1e308", "-1e308", "60", SweepUnit::Seconds}));
    clickValider();
    EXPECT_TRUE(closer.boxes().empty());
    // The double nearest 1e308 written from its 18 significant digits.
    const QString hugeText = QStringLiteral("100000000000000001") + QString(291, QLatin1Char('0'));
    EXPECT_EQ(label(QStringLiteral("temperatureAxisLabel8")), hugeText + QStringLiteral(",00°C"));
    EXPECT_EQ(label(QStringLiteral("temperatureAxisLabel0")), QLatin1Char('-') + hugeText + QStringLiteral(",00°C"));
    EXPECT_EQ(label(QStringLiteral("temperatureAxisLabel4")), QStringLiteral("0,00°C"));
    auto *top = control<QLabel>("temperatureAxisLabel8");
    EXPECT_EQ(top->width(), top->sizeHint().width());
    EXPECT_EQ(top->pos(), QPoint(16, 88));
    EXPECT_TRUE(samplingTimer()->isActive());
}

// While an error box is open the event loop runs: the 1 s readouts go on.
TEST_F(ScaleWindow, ReadoutsGoOnBehindAnErrorBox)
{
    ASSERT_NO_FATAL_FAILURE(openPort());
    BoxCloser closer(2200);
    QString timeWhenShown;
    closer.onBox = [&](QMessageBox *) { timeWhenShown = label(QStringLiteral("timeReadout")); };
    ASSERT_NO_FATAL_FAILURE(enter({"x", "8", "60", SweepUnit::Seconds}));
    clickValider();
    ASSERT_EQ(closer.boxes().size(), 1u);
    EXPECT_NE(label(QStringLiteral("timeReadout")), timeWhenShown) << "no readout while the box was open";
}

// Each click starts a fresh interval, so the first tick comes one sampling
// interval after "Valider", and draws from the left edge to column 1.
TEST_F(ScaleWindow, FirstTickAfterValiderDrawsColumnOne)
{
    ASSERT_NO_FATAL_FAILURE(openPort({QStringLiteral("--temp"), QStringLiteral("24,0")}));
    ASSERT_EQ(window->session().mean().value(), 24.0); // mid-scale: row 160
    BoxCloser closer;
    QElapsedTimer sinceClick;
    sinceClick.start();
    clickValider();
    ASSERT_TRUE(waitFor([&] { return chart()->pixel(1, 160) == kRed; }, 10000));
    EXPECT_GE(sinceClick.elapsed(), 120) << "the first tick came before a sampling interval";
    EXPECT_EQ(chart()->pixel(0, 160), kRed);
    EXPECT_EQ(redIn(0, 480), redIn(0, 1 + window->session().sweep().column())) << "a trace ahead of the sweep";
}

// The sweep driven by the instrument: a fixed 30,0 °C on a scale of 8 to
// 40 °C lies on row (30 - 40) × -320 / 32 = 100, off every grid line.
TEST_F(ScaleWindow, SweepFollowsTheInstrument)
{
    ASSERT_NO_FATAL_FAILURE(openPort({QStringLiteral("--temp"), QStringLiteral("30,0")}));
    ASSERT_EQ(window->session().mean().value(), 30.0);

    BoxCloser closer;
    ASSERT_NO_FATAL_FAILURE(enter({"40", "8", "60", SweepUnit::Seconds}));
    clickValider();
    ASSERT_TRUE(closer.boxes().empty());
    ASSERT_TRUE(waitFor([&] { return chart()->pixel(12, 100) == kRed; }, 20000));
    const ChartImage *c = chart();
    for (int x = 2; x <= 10; ++x) {
        EXPECT_EQ(c->pixel(x, 100), kRed) << "column " << x;
        EXPECT_EQ(c->pixel(x, 60), kWhite) << "column " << x;
        EXPECT_EQ(c->pixel(x, 140), kWhite) << "column " << x;
    }
    // Nothing drawn ahead of the trace yet.
    EXPECT_EQ(c->pixel(300, 100), kWhite);
    EXPECT_TRUE(samplingTimer()->isActive());
}

} // namespace
