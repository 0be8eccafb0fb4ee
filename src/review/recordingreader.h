#pragma once
// Reads a recording as it is on the disk: the program's own files (the five
// header lines, then "date TAB time TAB temperature" lines, CR LF or LF,
// Windows-1252: platform/text/recordformat.h), written in any region: the date in the region's short
// form, the time in its long form (24 hours, or 12 with AM/PM), the
// temperature with a decimal comma or point. A damaged or foreign line is
// skipped and counted; a last line without its line end (a write cut short)
// is left out. The file can be read again as it grows.
#include "platform/text/regional.h"
#include "review/localclock.h"
#include "review/recording.h"

#include <QByteArray>
#include <QString>
#include <vector>

enum class DateOrder { DayMonthYear, MonthDayYear, YearMonthDay };

// The order of the day and the month in a region's short date form.
DateOrder dateOrderOf(const RegionalSettings &region);

struct SkippedLine {
    qint64 number = 0; // from 1
    QString text;      // as shown: cut short, control characters replaced
};

// What reading found besides the records.
struct ReadingNotes {
    // Damaged or foreign lines; the first few of them.
    qint64 skipped = 0;
    std::vector<SkippedLine> firstSkipped;
    static constexpr size_t kListed = 5;
    // Records whose time comes before the one above them (a clock set back).
    qint64 backwards = 0;
    // The last line has no line end yet: left out (the file may still grow).
    bool lastLineCut = false;
    SkippedLine cutLine;
    // How the dates were read, and whether the file's dates left the choice
    // to the region (every day of the month at most 12).
    DateOrder order = DateOrder::DayMonthYear;
    bool orderFromRegion = false;
    bool hasHeader = false;
};

class RecordingReader {
public:
    enum class Status { Unread, Read, NotARecording, Unreadable };

    // `region` decides the order of ambiguous dates.
    RecordingReader(const QString &path, const RegionalSettings &region);

    // Reads the whole file; false when it is not a recording or cannot be
    // read (error() says why, in French).
    bool read();
    // Reads what was added since. Returns the number of new records; -1 when
    // the file can no longer be read or was replaced by another (then call
    // read() again).
    int readMore();

    Status status() const { return status_; }
    QString error() const { return error_; }
    const QString &path() const { return path_; }
    const Recording &recording() const { return recording_; }
    const ReadingNotes &notes() const { return notes_; }

private:
    // One record waiting for its date order to be known. Its line number is
    // not kept with it: records follow each other line after line, and
    // pendingRuns_ notes where that sequence breaks.
    struct Pending {
        qint32 date; // index in dates_
        qint32 secondOfDay;
        double temperature;
    };
    // From the pending record `index` on, record k is on line `line + k - index`
    // until the next run.
    struct PendingRun {
        size_t index;
        qint64 line;
    };
    // Pending records in blocks of this many: a whole file waits for its
    // date order in them, and each block is given back as soon as it has
    // been turned into instants, so the waiting records and the recording
    // they become are not held whole at once.
    static constexpr size_t kPendingBlock = size_t(1) << 16;
    struct DateText {
        QByteArray text;
        int first, second, third; // the three numbers in the order written
        bool yearFirst;
    };

    bool openFile(int &fd, qint64 &size);
    // Takes whole lines from the bytes; keeps the rest for later.
    bool takeBytes(const char *data, qsizetype size);
    void keep(const char *begin, const char *end);
    bool notARecording(const char *begin, const char *end);
    // Before the first whole line: whether what there is may be a recording's
    // start cut short; says why not when it cannot.
    bool undecidedStartIsCut();
    bool takeLine(const char *begin, const char *end);
    void skip(const char *begin, const char *end);
    int dateOf(const char *begin, const char *end);
    void decideOrder();
    // Turns pending records into instants; returns how many were kept.
    int commit();
    bool dayOf(const DateText &d, qint64 &day) const;

    QString path_;
    RegionalSettings region_;
    Status status_ = Status::Unread;
    QString error_;
    Recording recording_;
    ReadingNotes notes_;
    LocalClock clock_;
    qint64 previous_ = LocalClock::kNoPrevious;

    qint64 offset_ = 0; // bytes read so far
    quint64 device_ = 0, inode_ = 0;
    QByteArray rest_; // a line not yet ended (its start only, when too long)
    bool restTooLong_ = false;
    qint64 lineNumber_ = 0;
    bool decided_ = false; // a header or a record has been seen
    bool orderKnown_ = false;
    bool sawDayFirst_ = false, sawMonthFirst_ = false;
    std::vector<DateText> dates_;
    int lastDate_ = -1;
    std::vector<std::vector<Pending>> pending_;
    size_t pendingCount_ = 0;
    std::vector<PendingRun> pendingRuns_;
};
