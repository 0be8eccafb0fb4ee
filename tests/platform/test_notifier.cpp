// The notifier's rules, one case per row: which boxes open, in what order,
// which are dropped, and when a refusal rests. The box is a stand-in that
// runs the row's steps while it is "open" (as timer and reception handlers
// run inside a real box's event loop), and the clock is the test's.
#include "testsupport.h"

#include "platform/widgets/notifier.h"

#include <QGuiApplication>
#include <map>

namespace {

struct Step {
    enum What {
        Message,         // a message box, caption `a`, text `b`
        MessageOnWindow, // the same on the test's window
        CloseWindow,     // the test's window goes
        Escaped,         // a failure that escaped a handler, message `a`
        OfTheLine,       // a failure the line reports, message `a`
        Refusal,         // a paced refusal, caption `a`
        Wait,            // the clock moves on `ms`
        NewPortSession,
        Mark,  // "|" in the log: where the steps before it have returned
        Settle // the handler returns: the event loop runs until no box waits
    };
    What what;
    QString a, b;
    std::int64_t ms = 0;
};

Step message(const char *caption, const char *text) { return {Step::Message, caption, text}; }
Step messageOnWindow(const char *caption, const char *text) { return {Step::MessageOnWindow, caption, text}; }
Step closeWindow() { return {Step::CloseWindow, {}, {}}; }
Step escaped(const char *message) { return {Step::Escaped, message, {}}; }
Step ofTheLine(const char *message) { return {Step::OfTheLine, message, {}}; }
Step refusal() { return {Step::Refusal, QStringLiteral("R"), QStringLiteral("r")}; }
Step wait(std::int64_t ms) { return {Step::Wait, {}, {}, ms}; }
Step newPortSession() { return {Step::NewPortSession, {}, {}}; }
Step mark() { return {Step::Mark, {}, {}}; }
Step settle() { return {Step::Settle, {}, {}}; }

struct Case {
    const char *name;
    std::vector<Step> steps;
    // Steps run while the n-th box to open (from 0) is open.
    std::map<int, std::vector<Step>> during;
    // The boxes in the order they opened: a message as "caption/text", the
    // error display as "E:text"; with the marks.
    const char *log;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kRestMs = Notifier::kRefusalRestNs / kMs;

const Case kCases[] = {
    // One at a time, first in first out.
    {"BoxAskedWhileNoneIsOpenOpensAtOnce", {message("A", "a"), mark(), message("B", "b")}, {}, "A/a | B/b"},
    {"BoxesAskedWhileOneIsOpenWaitInOrder",
     {message("A", "a")},
     {{0, {message("B", "b"), ofTheLine("y"), escaped("z"), message("C", "c")}}},
     "A/a B/b E:y. E:z. C/c"},
    {"AskingWhileABoxIsOpenReturnsAtOnce", {message("A", "a")}, {{0, {message("B", "b"), mark()}}}, "A/a | B/b"},
    {"WaitingBoxOpensOnceTheHandlerOfTheClosedOneHasReturned",
     {message("A", "a"), mark()},
     {{0, {message("B", "b")}}},
     "A/a | B/b"},
    {"BoxAskedInsideAWaitingOneWaitsBehindTheRest",
     {message("A", "a")},
     {{0, {message("B", "b"), message("C", "c")}}, {1, {message("D", "d")}}},
     "A/a B/b C/c D/d"},

    // Duplicates.
    {"BoxTheSameAsAWaitingOneIsDropped",
     {message("A", "a")},
     {{0, {message("B", "b"), message("C", "c"), message("B", "b"), ofTheLine("y"), ofTheLine("y")}}},
     "A/a B/b C/c E:y."},
    {"SameCaptionWithAnotherTextIsAnotherBox",
     {message("A", "a")},
     {{0, {message("B", "b"), message("B", "c")}}},
     "A/a B/b B/c"},
    {"BoxTheSameAsTheOpenOneFollowsIt", {message("A", "a")}, {{0, {message("A", "a")}}}, "A/a A/a"},
    {"MessageWhoseWindowHasGoneWhileItWaitedIsNotShown",
     {message("A", "a")},
     {{0, {messageOnWindow("B", "b"), message("C", "c"), closeWindow()}}},
     "A/a C/c"},

    // The error display.
    {"FailureGetsAFullStopOnce", {escaped("x"), escaped("Déjà fini.")}, {}, "E:x. E:Déjà fini."},
    {"EscapedFailureWhileTheErrorDisplayIsOpenIsDropped",
     {escaped("x"), settle(), escaped("z")},
     {{0, {escaped("y"), escaped("x")}}},
     "E:x. E:z."},
    {"EscapedFailureWhileAMessageIsOpenWaits", {message("A", "a")}, {{0, {escaped("y")}}}, "A/a E:y."},
    {"LineFailureWhileTheErrorDisplayIsOpenWaits",
     {escaped("x")},
     {{0, {ofTheLine("y"), ofTheLine("x")}}},
     "E:x. E:y. E:x."},
    {"EscapedFailureWhileALineFailureWaitsBehindTheErrorDisplayIsDropped",
     {ofTheLine("x")},
     {{0, {ofTheLine("y"), escaped("z")}}},
     "E:x. E:y."},
    {"LineFailureWaitsBehindAMessageAndMessagesBehindIt",
     {message("A", "a")},
     {{0, {ofTheLine("y")}}, {1, {message("B", "b")}}},
     "A/a E:y. B/b"},

    // Refusals and their rest.
    {"RefusalsWhileTheBoxIsOpenShowNothing", {refusal()}, {{0, {refusal(), refusal()}}}, "R/r"},
    {"RefusalsRestForTwoSecondsAfterTheBoxCloses",
     {refusal(), wait(kRestMs - 1), refusal(), mark(), wait(1), refusal()},
     {{0, {wait(5000)}}},
     "R/r | R/r"},
    {"RefusalBoxWaitingBehindAnotherRestsFromItsOwnClosing",
     {message("A", "a"), settle(), wait(kRestMs - 1), refusal(), mark(), wait(1), refusal()},
     {{0, {refusal(), wait(5000), refusal()}}},
     "A/a R/r | R/r"},
    {"NewPortSessionEndsTheRest", {refusal(), newPortSession(), refusal()}, {}, "R/r R/r"},
    {"MessagesAndFailuresAreNotPaced",
     {refusal(), message("A", "a"), escaped("x"), ofTheLine("y")},
     {},
     "R/r A/a E:x. E:y."},
};

class NotifierRules : public ::testing::TestWithParam<Case> {
protected:
    void run(const std::vector<Step> &steps)
    {
        for (const Step &s : steps) {
            switch (s.what) {
            case Step::Message: notifier.showMessage(nullptr, s.b, s.a); break;
            case Step::MessageOnWindow: notifier.showMessage(window.get(), s.b, s.a); break;
            case Step::CloseWindow: window.reset(); break;
            case Step::Escaped: notifier.showFailure(s.a, Notifier::Failure::Escaped); break;
            case Step::OfTheLine: notifier.showFailure(s.a, Notifier::Failure::OfTheLine); break;
            case Step::Refusal: notifier.showRefusal(nullptr, s.b, s.a); break;
            case Step::Wait: nowNs += s.ms * kMs; break;
            case Step::NewPortSession: notifier.newPortSession(); break;
            case Step::Mark: log << QStringLiteral("|"); break;
            case Step::Settle: ASSERT_TRUE(waitFor([this] { return notifier.idle(); })); break;
            }
        }
    }

    void opened(const Notifier::Box &box)
    {
        mostOpen = std::max(mostOpen, ++open);
        if (box.kind == Notifier::Box::ErrorDisplay) {
            EXPECT_EQ(box.caption, QGuiApplication::applicationDisplayName());
            log << QStringLiteral("E:") + box.text;
        } else {
            log << box.caption + QLatin1Char('/') + box.text;
        }
        const auto during = GetParam().during.find(count++);
        if (during != GetParam().during.end())
            run(during->second);
        --open;
    }

    std::int64_t nowNs = 1'000'000 * kMs;
    QStringList log;
    int open = 0, mostOpen = 0, count = 0;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    Notifier notifier{[this] { return nowNs; }, [this](const Notifier::Box &box) { opened(box); }};
};

TEST_P(NotifierRules, OpenBoxesOneAtATimeInTheirTurn)
{
    run(GetParam().steps);
    ASSERT_TRUE(waitFor([this] { return notifier.idle(); }));
    EXPECT_EQ(log.join(QLatin1Char(' ')), QString::fromUtf8(GetParam().log));
    EXPECT_EQ(mostOpen, 1) << "a box opened inside another";
}

INSTANTIATE_TEST_SUITE_P(Table, NotifierRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
