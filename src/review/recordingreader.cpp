/*
 * Turns the bytes of a recording file into instants and temperatures, tolerating damaged lines and
 * an end that is still being written. read() starts over and feeds the file piece by piece to
 * takeBytes(), which cuts it into lines for takeLine(); readMore() later does the same from
 * offset_ on, and needs a read() that succeeded first. Parsed lines wait as pending records,
 * because a date such as 05/06/2026 has no meaning until other dates, or the region, settle its
 * order. commit() then settles that order, once for the life of the reading, and moves the pending
 * records into recording_. An unfinished last line stays in rest_ between calls, and a failure is
 * reported through status_ and error_.
 */
#include "review/recordingreader.h"

#include "platform/system/files.h"
#include "platform/text/cp1252.h"
#include "platform/text/recordformat.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qsizetype kChunk = 1 << 20;
// Bytes kept of a line whose end has not been reached; it bounds rest_ when a file has no line
// feeds.
constexpr qsizetype kLongestLine = 4096;
constexpr int kShownCharacters = 60;
// The largest temperature a recording can hold: the recorder writes means
// of four-character readings, "9e99" at most. Beyond it a span's sums and
// range overflow and the figures and the plot cannot be drawn.
constexpr double kLargestTemperature = 1e100;


// Compares with ASCII digits directly: std::isdigit is undefined for negative values, which
// Windows-1252 bytes above 0x7F become where char is signed.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Moves the two ends inwards without copying; a text of nothing but blanks ends with b == e.
void trim(const char *&b, const char *&e)
{
    while (b < e && isBlank(*b))
        ++b;
    while (e > b && isBlank(e[-1]))
        --e;
}

bool startsWith(const char *b, const char *e, const char *text)
{
    const size_t n = std::strlen(text);
    // The length is compared first, so memcmp never reads beyond e.
    return size_t(e - b) >= n && std::memcmp(b, text, n) == 0;
}

// A line as a reader is shown it: Windows-1252, tabs as spaces, other
// control characters as dots, cut short.
QString lineText(const char *b, const char *e)
{
    // One character more than is shown, so that the test below can tell a longer line from one of
    // exactly 60.
    const qsizetype n = std::min<qsizetype>(e - b, kShownCharacters + 1);
    QString text = fromCp1252(QByteArray(b, n));
    for (QChar &c : text)
        if (c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QChar(0x00b7);
    if (text.size() > kShownCharacters)
        text = text.left(kShownCharacters) + QChar(0x2026);
    return text;
}

// Digits from b, at most `most`, at least one; advances b.
bool number(const char *&b, const char *e, int most, int &value, int &digits)
{
    value = 0;
    digits = 0;
    while (b < e && isDigit(*b) && digits < most) {
        value = value * 10 + (*b - '0');
        ++b;
        ++digits;
    }
    // A digit left over is a failure, not the start of the next number: "123" with `most` 2 is
    // refused rather than read as 12. b has moved even then, so callers give up on false.
    return digits > 0 && !(b < e && isDigit(*b));
}

bool validDate(int year, int month, int day)
{
    // The month is checked before it serves as an index into the table.
    if (month < 1 || month > 12 || day < 1)
        return false;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 and 2024 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= lengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

// "19:50:01", "7:05:03 PM", "19.50.01": the second of the day.
bool secondOfDay(const char *b, const char *e, int &second)
{
    int h, m, s, digits;
    if (!number(b, e, 2, h, digits))
        return false;
    // Any single character but a digit or a blank separates the numbers, since regions write
    // "19:50:01" as well as "19.50.01".
    if (b >= e || isDigit(*b) || isBlank(*b))
        return false;
    ++b;
    // The hour may have one digit, the minutes and seconds must have two.
    if (!number(b, e, 2, m, digits) || digits != 2)
        return false;
    if (b >= e || isDigit(*b) || isBlank(*b))
        return false;
    ++b;
    if (!number(b, e, 2, s, digits) || digits != 2)
        return false;
    while (b < e && isBlank(*b))
        ++b;
    // Accepts "PM", "pm" and "P.M."; anything after the marker refuses the time, and so does an
    // hour outside 1 to 12.
    if (b < e) {
        // A 12-hour clock: 12 AM is midnight, 12 PM noon.
        const char c = *b;
        const bool am = c == 'A' || c == 'a', pm = c == 'P' || c == 'p';
        if (!am && !pm)
            return false;
        ++b;
        if (b < e && *b == '.')
            ++b;
        if (b >= e || (*b != 'M' && *b != 'm'))
            return false;
        ++b;
        if (b < e && *b == '.')
            ++b;
        if (b != e || h < 1 || h > 12)
            return false;
        // 12 counts as 0 before the half day is added: 12 AM gives 0, 12 PM gives 12, 7 PM gives
        // 19.
        h = h % 12 + (pm ? 12 : 0);
    }
    if (h > 23 || m > 59 || s > 60)
        return false;
    // A leap second, 60, is folded into 59 so that the result stays within the minute. "7:05:03
    // PM" gives 19 * 3600 + 5 * 60 + 3 = 68703.
    second = h * 3600 + m * 60 + std::min(s, 59);
    return true;
}

// "21,50", "-3.25": hundredths as the recorder writes them, read at once;
// anything else through the program's number reading, comma then point.
bool temperatureOf(const char *b, const char *e, double &value)
{
    const char *p = b;
    // The sign is held apart from the digits: in "-0,50" the whole part is 0 and could not carry
    // it.
    const bool negative = p < e && *p == '-';
    if (negative)
        ++p;
    qint64 whole = 0;
    int digits = 0;
    // Six digits here and four after the separator keep whole * scale + fraction below 10^10,
    // which a double holds exactly. "21,50" becomes 2150 / 100.
    while (p < e && isDigit(*p) && digits < 6) {
        whole = whole * 10 + (*p++ - '0');
        ++digits;
    }
    if (digits > 0 && p < e && (*p == ',' || *p == '.')) {
        ++p;
        qint64 fraction = 0, scale = 1;
        int fractionDigits = 0;
        while (p < e && isDigit(*p) && fractionDigits < 4) {
            fraction = fraction * 10 + (*p++ - '0');
            scale *= 10;
            ++fractionDigits;
        }
        // A fifth decimal or a trailing character leaves p short of e, and the text goes to the
        // general reading below.
        if (p == e && fractionDigits > 0) {
            // One correctly rounded division: the double nearest the text.
            value = double(whole * scale + fraction) / double(scale);
            if (negative)
                value = -value;
            return true;
        }
    }
    // Starts again from b, sign included, whatever the quick reading consumed.
    const QString text = QString::fromLatin1(b, e - b);
    for (const QChar separator : {QLatin1Char(','), QLatin1Char('.')})
        if (const std::optional<double> v = parseNumber(text, separator)) {
            value = *v;
            // The first separator that gives a number settles the answer, even when the value is
            // too large. A NaN is refused too, as its comparison is false. The quick reading needs
            // no such test: it cannot reach a million.
            return std::fabs(value) <= kLargestTemperature;
        }
    return false;
}
} // namespace

DateOrder dateOrderOf(const RegionalSettings &region)
{
    const std::string &f = region.shortDateFormat;
    // %D is strftime's month/day/year, and contains none of the letters searched for below.
    if (f.find("%D") != std::string::npos)
        return DateOrder::MonthDayYear;
    // find() gives npos, the largest size_t, for what is absent, so the minimum is the first place
    // of either form and a missing part sorts last. "%d/%m/%Y" gives 0, 3 and 6: day first.
    const size_t day = std::min(f.find("%d"), f.find("%e"));
    const size_t month = std::min(f.find("%m"), f.find("%b"));
    const size_t year = std::min(f.find("%Y"), f.find("%y"));
    if (year < day && year < month)
        return DateOrder::YearMonthDay;
    // With neither day nor month found the two are equal, and the day comes first.
    return month < day ? DateOrder::MonthDayYear : DateOrder::DayMonthYear;
}

RecordingReader::RecordingReader(const QString &path, const RegionalSettings &region) : path_(path), region_(region) { }

// On success the caller owns fd and must close it; on failure nothing stays open, and status_ and
// error_ are set.
bool RecordingReader::openFile(int &fd, qint64 &size)
{
    const QByteArray name = QFile::encodeName(path_);
    fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Kept at once, because the calls that build the message may change errno.
        const int err = errno;
        status_ = Status::Unreadable;
        error_ =
            err == ENOENT
                ? QStringLiteral("Le fichier %1 n'existe pas.").arg(shownPath(path_))
                : QStringLiteral("Impossible de lire le fichier %1 (%2).").arg(shownPath(path_), frenchSystemError(err));
        return false;
    }
    struct stat st { };
    // open() succeeds on a directory too when only reading is asked for, so the type is checked
    // here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        status_ = Status::NotARecording;
        error_ =
            QStringLiteral("%1 n'est pas un fichier : ce n'est pas un enregistrement d'Orvalle.").arg(shownPath(path_));
        return false;
    }
    // readMore() compares these to notice that another file has taken the same path.
    device_ = st.st_dev;
    inode_ = st.st_ino;
    size = st.st_size;
    return true;
}

bool RecordingReader::read()
{
    // A fresh start, as when the file was replaced.
    *this = RecordingReader(path_, region_);
    int fd;
    qint64 size = 0;
    if (!openFile(fd, size))
        return false;
    // As large as the file and a little more (it may be growing), up to a
    // chunk: a small recording does not clear a whole chunk each read.
    std::vector<char> buffer(static_cast<size_t>(std::clamp<qint64>(size + 4096, 4096, kChunk)));
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal interrupted the call before any byte came: nothing is lost by asking again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            status_ = Status::Unreadable;
            error_ = QStringLiteral("Impossible de lire le fichier %1 (%2).").arg(shownPath(path_), frenchSystemError(err));
            return false;
        }
        if (n == 0)
            break;
        // Counts the bytes handed to takeBytes(), including an unfinished line, which rest_ holds;
        // readMore() therefore goes on exactly after them.
        offset_ += n;
        if (!takeBytes(buffer.data(), n)) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    if (offset_ == 0) {
        status_ = Status::NotARecording;
        error_ = QStringLiteral("Le fichier %1 est vide : ce n'est pas un enregistrement d'Orvalle.").arg(shownPath(path_));
        return false;
    }
    // Reaching the end undecided means that no line with something on it was completed.
    if (!decided_ && !undecidedStartIsCut())
        return false;
    commit();
    recording_.squeeze();
    // Set last, so no failure above leaves Read behind. A file cut in its first line also ends
    // here, with no records, which lets readMore() follow it as it grows.
    status_ = Status::Read;
    return true;
}

bool RecordingReader::undecidedStartIsCut()
{
    // Nothing but blank lines, or one line without its end: a recording
    // cut in its header or its first record, or something else.
    const char *b = rest_.constData(), *e = b + rest_.size();
    trim(b, e);
    // A header may be cut between its CR and its LF.
    const qsizetype n = e - b - (e > b && e[-1] == '\r' ? 1 : 0);
    // A digit may begin a record in a file without a header; otherwise the text must be a possible
    // beginning of the header.
    const bool cutRecording = b < e && (isDigit(*b) || (n > 0 && recordformat::mayStartHeader(b, b + n)));
    if (cutRecording)
        return true;
    status_ = Status::NotARecording;
    error_ = b == e ? QStringLiteral("Le fichier %1 ne contient que des lignes vides : ce n'est pas un "
                                     "enregistrement d'Orvalle.")
                          .arg(shownPath(path_))
                    : QStringLiteral("%1 n'est pas un enregistrement d'Orvalle (ligne 1 : « %2 »).")
                          .arg(shownPath(path_), lineText(b, e));
    return false;
}

int RecordingReader::readMore()
{
    if (status_ != Status::Read)
        return -1;
    const QByteArray name = QFile::encodeName(path_);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st { };
    // Another device or inode means a replaced file, and a size below offset_ means that bytes
    // already read are gone. What was read so far is left untouched.
    if (::fstat(fd, &st) != 0 || quint64(st.st_dev) != device_ || quint64(st.st_ino) != inode_
        || st.st_size < offset_) {
        ::close(fd);
        return -1;
    }
    int added = 0;
    std::vector<char> buffer;
    while (st.st_size > offset_) {
        buffer.resize(size_t(std::min<qint64>(kChunk, st.st_size - offset_)));
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset_);
        if (n < 0 && errno == EINTR)
            continue;
        // An error or an early end only stops the loop: the lines completed before it are still
        // committed below.
        if (n <= 0)
            break;
        offset_ += n;
        takeBytes(buffer.data(), n);
        // The size is asked for again after each piece, so what is written meanwhile is read in
        // the same call.
        if (::fstat(fd, &st) != 0)
            break;
    }
    ::close(fd);
    // Still no whole line: the start read before may have grown into
    // something else, as a whole read would tell.
    if (status_ == Status::Read && !decided_)
        undecidedStartIsCut();
    added = commit();
    return added;
}

// Adds a piece to the unfinished line and notes when something had to be dropped. With 3000 bytes
// held and 2000 more arriving, 1096 are added and restTooLong_ is set.
void RecordingReader::keep(const char *b, const char *e)
{
    // A record is some thirty bytes: a longer line is no record, and only
    // its start is kept, for the listing.
    const qsizetype room = std::max<qsizetype>(0, kLongestLine - rest_.size());
    if (e - b > room)
        restTooLong_ = true;
    rest_.append(b, std::min<qsizetype>(e - b, room));
}

// Returns false in every case so that callers can return it directly. lineNumber_ must already
// count the line concerned.
bool RecordingReader::notARecording(const char *b, const char *e)
{
    status_ = Status::NotARecording;
    error_ = QStringLiteral("%1 n'est pas un enregistrement d'Orvalle (ligne %2 : « %3 »).")
                 .arg(shownPath(path_))
                 .arg(lineNumber_)
                 .arg(lineText(b, e));
    return false;
}

bool RecordingReader::takeBytes(const char *data, qsizetype size)
{
    const char *p = data, *end = data + size;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, recordformat::kLineFeed, size_t(end - p)));
        if (!nl) {
            keep(p, end);
            break;
        }
        // A line lying whole in the piece is parsed where it is, without a copy.
        if (rest_.isEmpty() && !restTooLong_) {
            if (!takeLine(p, nl))
                return false;
        } else {
            // The end of a line begun in an earlier piece.
            keep(p, nl);
            // rest_ is emptied before the line is handled, while `line` keeps the bytes alive for
            // the pointers passed on.
            const QByteArray line = std::exchange(rest_, QByteArray());
            if (std::exchange(restTooLong_, false)) {
                // takeLine() does the counting for other lines; an overlong one never reaches it,
                // and without this the later line numbers would be one short.
                ++lineNumber_;
                if (!decided_)
                    return notARecording(line.constBegin(), line.constEnd());
                skip(line.constBegin(), line.constEnd());
            } else if (!takeLine(line.constBegin(), line.constEnd())) {
                return false;
            }
        }
        p = nl + 1;
    }
    // Refuses a file with an endless first line as soon as the limit is passed, instead of reading
    // it to its end.
    if (restTooLong_ && !decided_) {
        ++lineNumber_;
        return notARecording(rest_.constBegin(), rest_.constEnd());
    }
    // Rewritten after each piece, so the notes describe the end of the latest one. The cut line is
    // not counted yet, hence lineNumber_ + 1.
    notes_.lastLineCut = !rest_.isEmpty();
    notes_.cutLine = notes_.lastLineCut ? SkippedLine{lineNumber_ + 1, lineText(rest_.constBegin(), rest_.constEnd())}
                                        : SkippedLine{};
    return true;
}

// Gives the index in dates_ of this text, adding it when it is new, or -1 when it is no date.
// Parsing also records what the date reveals about the order of day and month.
int RecordingReader::dateOf(const char *b, const char *e)
{
    // Neighbouring records usually share their date, so the last one is compared first, without
    // allocating or parsing.
    if (lastDate_ >= 0) {
        const QByteArray &last = dates_[size_t(lastDate_)].text;
        if (last.size() == e - b && std::memcmp(last.constData(), b, size_t(e - b)) == 0)
            return lastDate_;
    }
    // Looks back over eight entries at most, to keep the cost per line bounded. An older date that
    // returns gets a second entry with the same numbers, which changes nothing in the result.
    for (int i = int(dates_.size()) - 1; i >= 0 && i >= int(dates_.size()) - 8; --i)
        if (dates_[size_t(i)].text == QByteArray::fromRawData(b, e - b))
            return lastDate_ = i;
    // Three numbers with anything but digits between them ("15/12/2026",
    // "12/15/26", "2026-12-15", "15.12.2026").
    int parts[3], digits[3];
    const char *p = b;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            const char *start = p;
            while (p < e && !isDigit(*p))
                ++p;
            // One or two characters may separate the numbers, as in "15. 12. 2026".
            if (p == start || p - start > 2)
                return -1;
        }
        if (!number(p, e, 4, parts[k], digits[k]))
            return -1;
    }
    // Some regions end the date with a point: "15.12.2026."
    while (p < e && *p == '.')
        ++p;
    if (p != e)
        return -1;
    // A first number of four digits can only be the year. The text is copied, as b points into a
    // buffer that will be reused.
    DateText d{QByteArray(b, e - b), parts[0], parts[1], parts[2], digits[0] == 4};
    if (d.yearFirst) {
        if (!validDate(d.first, d.second, d.third))
            return -1;
    } else {
        if (digits[2] == 3)
            return -1;
        // Two-digit years as the C library reads them: 69 to 99 in the 1900s.
        if (digits[2] <= 2)
            d.third += d.third >= 69 ? 1900 : 2000;
        // Both readings are tried. "15/12/2026" is valid only with the day first and so is
        // evidence for that order; "05/06/2026" is valid both ways and proves nothing.
        const bool dayFirst = validDate(d.third, d.second, d.first);
        const bool monthFirst = validDate(d.third, d.first, d.second);
        if (!dayFirst && !monthFirst)
            return -1;
        if (!monthFirst)
            sawDayFirst_ = true;
        if (!dayFirst)
            sawMonthFirst_ = true;
    }
    dates_.push_back(d);
    return lastDate_ = int(dates_.size()) - 1;
}

// Returns false only for a first line with content that is neither header nor record; after that,
// a bad line is skipped and reading goes on.
bool RecordingReader::takeLine(const char *b, const char *e)
{
    ++lineNumber_;
    e = recordformat::withoutCarriageReturn(b, e);
    // A UTF-8 byte order mark would hide the header or the first digit of the date.
    if (lineNumber_ == 1 && startsWith(b, e, "\xEF\xBB\xBF"))
        b += 3;
    if (lineNumber_ == 1 && recordformat::isHeaderLine(1, b, e)) {
        notes_.hasHeader = decided_ = true;
        return true;
    }
    // Later header lines are looked for only after a recognised first one; a line that does not
    // match its place is tried as a record.
    if (notes_.hasHeader && lineNumber_ <= recordformat::kHeaderLines
        && recordformat::isHeaderLine(int(lineNumber_), b, e))
        return true;
    // Only these copies are trimmed: trim() also removes tabs, which separate the fields that
    // splitRecord() looks for between b and e.
    const char *tb = b, *te = e;
    trim(tb, te);
    if (tb == te)
        return true; // a blank line says nothing
    recordformat::FieldText fields[recordformat::kFields];
    bool ok = recordformat::splitRecord(b, e, fields);
    int date = -1, second = 0;
    double temperature = 0;
    if (ok) {
        for (recordformat::FieldText &f : fields)
            trim(f.begin, f.end);
        using recordformat::Field;
        date = dateOf(fields[Field::Date].begin, fields[Field::Date].end);
        // The date comes first, so what it tells about the order counts even when the time or the
        // temperature then fails.
        ok = date >= 0 && secondOfDay(fields[Field::Time].begin, fields[Field::Time].end, second)
             && temperatureOf(fields[Field::Temperature].begin, fields[Field::Temperature].end, temperature);
    }
    if (!ok && !decided_) {
        // The first line with something on it tells a recording (its header
        // or a record) from anything else.
        return notARecording(tb, te);
    }
    if (!ok) {
        skip(b, e);
        return true;
    }
    decided_ = true;
    if (pendingRuns_.empty()
        || pendingRuns_.back().line + qint64(pendingCount_ - pendingRuns_.back().index) != lineNumber_)
        pendingRuns_.push_back(PendingRun{pendingCount_, lineNumber_});
    if (pending_.empty() || pending_.back().size() == kPendingBlock) {
        pending_.emplace_back();
        // Reserved in full, so a block never moves its records as it fills.
        pending_.back().reserve(kPendingBlock);
    }
    pending_.back().push_back(Pending{date, second, temperature});
    ++pendingCount_;
    return true;
}

// Counts each skipped line but keeps the text of the first five only. It uses lineNumber_, so the
// line must have been counted before.
void RecordingReader::skip(const char *b, const char *e)
{
    ++notes_.skipped;
    if (notes_.firstSkipped.size() < ReadingNotes::kListed)
        notes_.firstSkipped.push_back(SkippedLine{lineNumber_, lineText(b, e)});
}

void RecordingReader::decideOrder()
{
    // Settled once: records added later by readMore() are read in the order of those already in
    // the recording, even if their dates suggest another.
    if (orderKnown_ || dates_.empty())
        return;
    orderKnown_ = true;
    const bool allYearFirst = std::all_of(dates_.begin(), dates_.end(), [](const DateText &d) { return d.yearFirst; });
    if (allYearFirst)
        notes_.order = DateOrder::YearMonthDay;
    else if (sawDayFirst_ != sawMonthFirst_)
        notes_.order = sawDayFirst_ ? DateOrder::DayMonthYear : DateOrder::MonthDayYear;
    else {
        // Nothing in the dates tells (or they contradict each other): the
        // reading region's order.
        const DateOrder region = dateOrderOf(region_);
        // A region that puts the year first says nothing about dates that end with it, so the day
        // is taken first.
        notes_.order = region == DateOrder::YearMonthDay ? DateOrder::DayMonthYear : region;
        // In this branch the two flags are equal: both unset means ambiguous dates, both set means
        // dates that contradict each other, which is not reported as the region's choice.
        notes_.orderFromRegion = !sawDayFirst_;
    }
}

bool RecordingReader::dayOf(const DateText &d, qint64 &day) const
{
    int year = d.third, month = d.second, dayOfMonth = d.first;
    // A date written with the year first is read by its own numbers, whatever order the file has.
    if (d.yearFirst) {
        year = d.first;
        dayOfMonth = d.third;
    } else if (notes_.order == DateOrder::MonthDayYear) {
        month = d.first;
        dayOfMonth = d.second;
    }
    // dateOf() accepted the date in at least one order, perhaps not this one: "12/15/2026" with
    // the day first would have month 15.
    if (!validDate(year, month, dayOfMonth))
        return false;
    day = daysFromCivil(year, month, dayOfMonth);
    return true;
}

// Leaves no record pending, whether kept, skipped for its date or dropped for going backwards;
// only the kept ones are in the result.
int RecordingReader::commit()
{
    // With no record waiting, the order stays open for dates still to come.
    if (pendingCount_ == 0)
        return 0;
    decideOrder();
    // A whole file read at once: the recording is made to its size in one go
    // rather than grown by doubling (which holds the old and the new arrays
    // at once, and leaves up to half of them unused).
    if (recording_.isEmpty())
        recording_.reserve(int(pendingCount_));
    int kept = 0;
    // No index is -1, so the first record always has its day computed. After that it is computed
    // again only when the date changes.
    int cachedDate = -1;
    qint64 day = 0;
    bool dayValid = false;
    size_t index = 0, run = 0;
    for (std::vector<Pending> &block : pending_) {
        for (const Pending &p : block) {
            if (p.date != cachedDate) {
                cachedDate = p.date;
                dayValid = dayOf(dates_[size_t(p.date)], day);
            }
            if (!dayValid) {
                // A date the order read cannot hold (the file mixes two orders).
                while (run + 1 < pendingRuns_.size() && pendingRuns_[run + 1].index <= index)
                    ++run;
                const qint64 line = pendingRuns_[run].line + qint64(index - pendingRuns_[run].index);
                ++notes_.skipped;
                const QByteArray &text = dates_[size_t(p.date)].text;
                notes_.firstSkipped.push_back(SkippedLine{line, lineText(text.constBegin(), text.constEnd())});
                // takeLine() may already have listed damaged lines from further down, so the list
                // is sorted by line number before it is cut to five.
                std::sort(notes_.firstSkipped.begin(), notes_.firstSkipped.end(),
                          [](const SkippedLine &a, const SkippedLine &b) { return a.number < b.number; });
                if (notes_.firstSkipped.size() > ReadingNotes::kListed)
                    notes_.firstSkipped.resize(ReadingNotes::kListed);
                ++index;
                continue;
            }
            ++index;
            const qint64 instant = clock_.instantOf(day * 86400 + p.secondOfDay, previous_);
            // Keeps the rule of Recording::append() that time never goes back; an equal instant is
            // kept. previous_ does not move here, so after a clock is set back, records are
            // dropped until they catch up with the last one kept.
            if (instant < previous_) {
                ++notes_.backwards;
                continue;
            }
            recording_.append(instant, p.temperature);
            previous_ = instant;
            ++kept;
        }
        // Swapping with an empty vector gives the memory back now; clear() would keep the
        // capacity.
        std::vector<Pending>().swap(block);
    }
    pending_.clear();
    pending_.shrink_to_fit();
    pendingRuns_.clear();
    pendingRuns_.shrink_to_fit();
    // Indexes start again from 0 at the next commit, which is why the runs are emptied along with
    // the count. dates_ stays, for later records to refer to.
    pendingCount_ = 0;
    return kept;
}
