// A text instrument's bytes cut into replies or lines by the profile's end
// (CR or LF, either one, by default), whatever pieces the line hands them
// over in; a line longer than 4 KiB without its end is dropped and counted,
// and what is held of a line begun stays bounded.
#include "core/replylines.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
constexpr int kMax = ReplyLines::kMaxBytes;

QByteArray xs(int n) { return QByteArray(n, 'x'); }

// Lines as a failure shows them: a long one by its length.
std::vector<std::string> shown(const std::vector<QByteArray> &lines)
{
    std::vector<std::string> out;
    for (const QByteArray &l : lines)
        out.push_back(l.size() <= 32 ? l.toStdString() : "<" + std::to_string(l.size()) + " bytes>");
    return out;
}

struct LinesCase {
    const char *name;
    QByteArray end; // empty: CR or LF
    QByteArray bytes;
    std::vector<QByteArray> lines;
    int dropped;
};
std::ostream &operator<<(std::ostream &os, const LinesCase &c) { return os << c.name; }

const LinesCase kCases[] = {
    {"cr_or_lf_by_default", {}, "a\rb\nc\r\n", {"a", "b", "c"}, 0},
    {"empty_lines_are_no_reply", {}, "\r\n\n\r\r\n", {}, 0},
    {"given_end_keeps_a_lone_cr", "\r\n", "a\rb\r\n", {"a\rb"}, 0},
    {"scpi_line_feed", "\n", "+2.35000000E+01\n+2.36000000E+01\n", {"+2.35000000E+01", "+2.36000000E+01"}, 0},
    {"several_byte_end", "END", "23.5EN23.6END", {"23.5EN23.6"}, 0},
    {"unended_line_waits", "\r\n", "+023.50\r", {}, 0},
    // At the limit, kept; one byte over, dropped, with each end, however
    // near its end the extra byte comes.
    {"default_end_at_the_limit_kept", {}, xs(kMax) + "\n", {xs(kMax)}, 0},
    {"default_end_one_byte_over_dropped", {}, xs(kMax + 1) + "\nok\n", {"ok"}, 1},
    {"lf_end_at_the_limit_kept", "\n", xs(kMax) + "\n", {xs(kMax)}, 0},
    {"lf_end_one_byte_over_dropped", "\n", xs(kMax + 1) + "\nok\n", {"ok"}, 1},
    {"crlf_end_at_the_limit_kept", "\r\n", xs(kMax) + "\r\n", {xs(kMax)}, 0},
    {"crlf_end_one_byte_over_dropped", "\r\n", xs(kMax + 1) + "\r\nok\r\n", {"ok"}, 1},
    {"crlf_end_two_bytes_over_dropped", "\r\n", xs(kMax + 2) + "\r\nok\r\n", {"ok"}, 1},
    {"long_end_one_byte_over_dropped", "<fin>", xs(kMax + 1) + "<fin>ok<fin>", {"ok"}, 1},
    // The rest of an overlong line goes too, up to its end, counted once.
    {"overlong_line_counted_once", "\r\n", xs(20000) + "\r\n23.5\r\n", {"23.5"}, 1},
    {"two_overlong_lines_two_counts", {}, xs(kMax + 1) + "\n" + xs(9000) + "\r23.5\n", {"23.5"}, 2},
    // The end's first bytes among the dropped ones do not end it early.
    {"end_split_by_the_drop", "\r\n", xs(kMax + 1) + "\r" + xs(3) + "\r\nok\r\n", {"ok"}, 1},
};

class LinesTable : public ::testing::TestWithParam<LinesCase> { };

// Whole, byte by byte, and in pieces of 7 bytes and of 4 KiB: the same lines.
TEST_P(LinesTable, SameLinesWhateverThePieces)
{
    const LinesCase &c = GetParam();
    for (const int piece : {0, 1, 7, 4096}) {
        SCOPED_TRACE(piece);
        ReplyLines cutter(c.end);
        std::vector<QByteArray> lines;
        int dropped = 0;
        if (piece == 0) {
            dropped = cutter.feed(c.bytes, lines);
        } else {
            for (qsizetype at = 0; at < c.bytes.size(); at += piece)
                dropped += cutter.feed(c.bytes.mid(at, piece), lines);
        }
        EXPECT_EQ(shown(lines), shown(c.lines));
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_LE(cutter.heldBytes(), kMax + 8);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, LinesTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An instrument that never ends its line: what is held stays bounded,
// however much comes, and the first line after the end is read.
TEST(ReplyLines, AnEndlessLineHoldsNoMoreThanTheLimit)
{
    for (const QByteArray &end : {QByteArray(), QByteArray("\r\n")}) {
        ReplyLines cutter(end);
        std::vector<QByteArray> lines;
        int dropped = 0;
        int most = 0;
        for (int i = 0; i < 4096; ++i) { // 16 MiB
            dropped += cutter.feed(QByteArray(4096, char('a' + i % 26)), lines);
            most = std::max(most, cutter.heldBytes());
        }
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(dropped, 1) << "one line, counted once";
        EXPECT_LE(most, kMax + 2);
        EXPECT_TRUE(cutter.hasPartial());
        dropped += cutter.feed("\r\nT=23.5\r\n", lines);
        EXPECT_EQ(dropped, 1);
        EXPECT_EQ(lines, std::vector<QByteArray>{"T=23.5"});
        EXPECT_FALSE(cutter.hasPartial());
    }
}

// A line begun is forgotten on reset and when the end changes: nothing of
// it reaches the next line.
TEST(ReplyLines, ResetAndANewEndForgetTheLineBegun)
{
    ReplyLines cutter("\r\n");
    std::vector<QByteArray> lines;
    cutter.feed("+023.", lines);
    cutter.reset();
    EXPECT_FALSE(cutter.hasPartial());
    cutter.feed("50\r\n", lines);
    cutter.feed(xs(kMax + 10), lines);
    cutter.setEnd("\n");
    EXPECT_FALSE(cutter.hasPartial());
    cutter.feed("24.0\n", lines);
    EXPECT_EQ(lines, (std::vector<QByteArray>{"50", "24.0"}));
}
} // namespace
