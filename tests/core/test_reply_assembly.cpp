// Bytes as the line hands them over, with their arrival times, gathered into
// replies; each reply read with a decimal comma as a reading or refused.
// No window and no line: the times are given, so every case is exact.
#include "platform/text/regional.h"
#include "core/replyassembler.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kQuiet = ReplyAssembler::kQuietNs;

struct Arrival {
    std::int64_t atNs;
    QByteArray bytes;
};

// What came of the replies, in order: a reading's value, or "refused".
using Outcome = std::vector<std::string>;

struct AssemblyCase {
    const char *name;
    std::vector<Arrival> arrivals; // one reception event each
    std::int64_t endNs;            // the line is looked at once more then
    Outcome outcome;
};

std::ostream &operator<<(std::ostream &os, const AssemblyCase &c) { return os << c.name; }

std::string outcomeOf(const QByteArray &reply)
{
    const std::optional<double> v = parseNumber(QString::fromLatin1(reply), QLatin1Char(','));
    return v ? std::to_string(*v) : std::string("refused");
}

std::string r(double v) { return std::to_string(v); }
const std::string kRefused = "refused";

const AssemblyCase kCases[] = {
    // One piece, as a pseudo-terminal or a native UART hands it over.
    {"whole_reply", {{0, "23,5\r\n"}}, 100 * kMs, {r(23.5)}},
    {"four_characters_without_line_end", {{0, "23,5"}}, 100 * kMs, {r(23.5)}},
    {"leading_space", {{0, " 8,1\r\n"}}, 100 * kMs, {r(8.1)}},
    {"negative", {{0, "-5,2\r\n"}}, 100 * kMs, {r(-5.2)}},
    {"characters_after_the_fourth_are_dropped", {{0, "23,56789\r\n"}}, 100 * kMs, {r(23.5)}},
    {"two_replies_in_one_event_give_one_reading", {{0, "23,5\r\n24,1\r\n"}}, 100 * kMs, {r(23.5)}},
    {"point_is_refused", {{0, "23.5\r\n"}}, 100 * kMs, {kRefused}},
    {"garbage_is_refused", {{0, QByteArray("\x01\xff\x7f", 3)}}, 100 * kMs, {kRefused}},
    {"binary_with_line_ends_refused_once",
     {{0, QByteArray("\xfe\r\x02\n\x03\x04\x05\x06\r\n", 10)}},
     100 * kMs,
     {kRefused}},
    // No reply at all.
    {"lone_cr", {{0, "\r"}}, 100 * kMs, {}},
    {"lone_lf", {{0, "\n"}}, 100 * kMs, {}},
    {"leading_crlf", {{0, "\r\n23,5\r\n"}}, 100 * kMs, {r(23.5)}},
    {"line_end_of_a_reply_in_its_own_event", {{0, "21,5"}, {4 * kMs, "\r\n"}}, 100 * kMs, {r(21.5)}},
    // Pieces, as USB-serial adapters hand them over.
    {"split_after_two", {{0, "23"}, {3 * kMs, ",5"}}, 100 * kMs, {r(23.5)}},
    {"split_tail_with_cr", {{0, "23"}, {3 * kMs, ",5\r"}}, 100 * kMs, {r(23.5)}},
    {"split_latency_timer", {{0, "21,"}, {3 * kMs, "5\r\n"}}, 100 * kMs, {r(21.5)}},
    {"split_before_line_end", {{0, "21,5"}, {4 * kMs, "\r\n"}}, 100 * kMs, {r(21.5)}},
    {"split_16ms_apart", {{0, "2"}, {16 * kMs, "1,5\r\n"}}, 100 * kMs, {r(21.5)}},
    {"byte_by_byte",
     {{0, "2"}, {1 * kMs, "1"}, {2 * kMs, ","}, {3 * kMs, "5"}, {4 * kMs, "\r"}, {5 * kMs, "\n"}},
     100 * kMs,
     {r(21.5)}},
    {"replies_30ms_apart_byte_by_byte",
     {{0, "2"},
      {1 * kMs, "1"},
      {2 * kMs, ","},
      {3 * kMs, "5"},
      {4 * kMs, "\r"},
      {5 * kMs, "\n"},
      {30 * kMs, "2"},
      {31 * kMs, "2"},
      {32 * kMs, ","},
      {33 * kMs, "0"},
      {34 * kMs, "\r"},
      {35 * kMs, "\n"}},
     100 * kMs,
     {r(21.5), r(22.0)}},
    {"incomplete_reply_carries_over", {{0, "23,5\r\n2"}, {3 * kMs, "4,1\r\n"}}, 100 * kMs, {r(23.5), r(24.1)}},
    // Short replies without a line end: complete after the quiet time.
    {"single_byte_after_quiet_time", {{0, "7"}}, 100 * kMs, {r(7.0)}},
    {"single_byte_not_before_quiet_time", {{0, "7"}}, kQuiet - 1, {}},
    {"short_replies_without_line_end_each_read",
     {{0, "7"}, {30 * kMs, "8"}, {60 * kMs, "9"}},
     100 * kMs,
     {r(7.0), r(8.0), r(9.0)}},
    {"replies_without_line_end_30ms_apart", {{0, "23,5"}, {30 * kMs, "24,0"}}, 100 * kMs, {r(23.5), r(24.0)}},
    {"short_garbage_refused_after_quiet_time", {{0, "x"}}, 100 * kMs, {kRefused}},
    {"lone_separator_reads_zero", {{0, ",\r\n"}}, 100 * kMs, {r(0.0)}},
};

class Assembly : public ::testing::TestWithParam<AssemblyCase> { };
} // namespace

TEST_P(Assembly, BytesBecomeReplies)
{
    const AssemblyCase &c = GetParam();
    ReplyAssembler a;
    Outcome got;
    auto expireUntil = [&](std::int64_t t) {
        // The quiet timer fires at the deadline, if one is set before t.
        if (const auto due = a.quietDeadlineNs(); due && *due <= t)
            if (const auto reply = a.expire(*due))
                got.push_back(outcomeOf(*reply));
    };
    for (const Arrival &e : c.arrivals) {
        expireUntil(e.atNs);
        if (const auto reply = a.feed(e.bytes, e.atNs)) {
            EXPECT_LE(reply->size(), ReplyAssembler::kReplyLength);
            got.push_back(outcomeOf(*reply));
        }
    }
    expireUntil(c.endNs);
    EXPECT_EQ(got, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Replies, Assembly, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReplyAssembler, BytesHandledLateStillJoinTheReplyBeforeThem)
{
    // The event loop was busy: the quiet time passed before the rest of the
    // reply was handled, but only the quiet timer (which first looks for
    // waiting bytes) ends a reply by time.
    ReplyAssembler a;
    EXPECT_FALSE(a.feed("21", 0));
    const auto reply = a.feed(",5\r\n", 40 * kMs);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, QByteArray("21,5"));
    EXPECT_FALSE(a.quietDeadlineNs());
}

TEST(ReplyAssembler, QuietTimeEndsAReplyBeingDropped)
{
    // Four characters without a line end: the rest is dropped until the line
    // goes quiet, then the next reply stands on its own.
    ReplyAssembler a;
    ASSERT_TRUE(a.feed("23,5", 0));
    EXPECT_FALSE(a.feed("6", 1 * kMs));
    ASSERT_TRUE(a.quietDeadlineNs());
    EXPECT_FALSE(a.expire(*a.quietDeadlineNs()));
    EXPECT_FALSE(a.quietDeadlineNs());
    const auto reply = a.feed("24,0", 30 * kMs);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, QByteArray("24,0"));
}

TEST(ReplyAssembler, QuietDeadlineFollowsTheLastByteAndResetForgetsAll)
{
    ReplyAssembler a;
    EXPECT_FALSE(a.quietDeadlineNs());
    a.feed("2", 0);
    a.feed("1", 5 * kMs);
    ASSERT_TRUE(a.quietDeadlineNs());
    EXPECT_EQ(*a.quietDeadlineNs(), 5 * kMs + kQuiet);
    EXPECT_FALSE(a.expire(5 * kMs + kQuiet - 1));
    a.reset();
    EXPECT_FALSE(a.quietDeadlineNs());
    EXPECT_FALSE(a.expire(1000 * kMs));
    // After a reset nothing of the old reply is dropped or joined.
    const auto reply = a.feed(",5\r\n", 1000 * kMs);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, QByteArray(",5"));
}
