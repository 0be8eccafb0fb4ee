// libFuzzer target for the recording reader: the input is a file on the disk,
// read as the review reads one, under a comma region (day first) and a point
// region (month first, 12-hour clock), in the clock of Europe/Paris so the
// changes of clock are crossed. Each file is read whole, then again as a
// recording that grows: a first piece, then two more, each read as it is
// added. Aborts when
// - the records go back in time, or a temperature is not a finite number;
// - the notes list more lines than they count, or not in line order;
// - the span figures (the min/max pyramid, the gaps, the mean) disagree with
//   a plain scan of the records, or their texts fail;
// - the file read as it grew gives another verdict or other records than the
//   file read whole (when both read the dates in the same order).
#include "review/recording.h"
#include "review/recordingreader.h"
#include "review/recordingtexts.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {
std::string gFolder;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_recording: %s\n", what);
        std::abort();
    }
}

// Writes bytes at the file's end (or from its start when `fresh`), keeping the
// file itself (its inode), as a recorder appends.
void put(const std::string &path, const unsigned char *data, size_t size, bool fresh)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : O_APPEND), 0600);
    check(fd >= 0, "cannot write the input file");
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        check(n > 0, "cannot write the input file");
        done += size_t(n);
    }
    ::close(fd);
}

// The recording against a plain scan of its records, as the review asks it.
void checkRecording(const Recording &r, const RegionalSettings &region)
{
    const int n = r.size();
    int gaps = 0;
    double largest = 0; // the magnitude the running sums work at
    for (int i = 0; i < n; ++i) {
        check(std::isfinite(r.temperatureAt(i)), "a temperature that is no number");
        largest = std::max(largest, std::fabs(r.temperatureAt(i)));
        if (i > 0) {
            check(r.timeAt(i) >= r.timeAt(i - 1), "records that go back in time");
            gaps += r.gapBefore(i) ? 1 : 0;
        }
    }
    check(r.gapCount() == gaps && r.gapsIn(0, n) == gaps, "gaps");
    if (n == 0)
        return;
    // A few spans: the whole, its halves, and one off the middle.
    const int spans[][2] = {{0, n}, {0, (n + 1) / 2}, {n / 2, n}, {n / 3, n - n / 4}};
    for (const auto &span : spans) {
        const int from = span[0], to = span[1];
        if (from >= to)
            continue;
        int lowest = from, highest = from;
        for (int i = from + 1; i < to; ++i) {
            if (r.temperatureAt(i) < r.temperatureAt(lowest))
                lowest = i;
            if (r.temperatureAt(i) > r.temperatureAt(highest))
                highest = i;
        }
        const Recording::Extremes e = r.extremes(from, to);
        check(e.lowest == lowest && e.highest == highest, "extremes");
        // Between the lowest and the highest, to the sums' rounding.
        const double mean = r.mean(from, to), slack = 1e-9 * largest;
        check(mean >= r.temperatureAt(lowest) - slack && mean <= r.temperatureAt(highest) + slack,
              "a mean outside the lowest and the highest");
    }
    // What the review window shows of the whole.
    const SpanFigures f = figuresOf(r, double(r.firstTime()), double(r.lastTime()));
    check(f.from == 0 && f.to == n, "the figures' span");
    check(!figuresText(r, f, region).isEmpty(), "the figures' text");
    check(r.nearest(double(r.firstTime()) - 1) == 0 && r.nearest(double(r.lastTime()) + 1) == n - 1, "nearest");
}

void checkNotes(const ReadingNotes &notes, int records)
{
    check(notes.firstSkipped.size() <= ReadingNotes::kListed && qint64(notes.firstSkipped.size()) <= notes.skipped,
          "more lines listed than skipped");
    for (size_t i = 1; i < notes.firstSkipped.size(); ++i)
        check(notes.firstSkipped[i - 1].number < notes.firstSkipped[i].number, "listed lines out of order");
    for (const SkippedLine &l : notes.firstSkipped)
        check(l.number >= 1 && l.text.size() <= 61, "a listed line");
    check(notes.backwards >= 0, "backwards");
    readingNotices(notes, records);
}

void checkRead(const RecordingReader &reader, const RegionalSettings &region)
{
    if (reader.status() != RecordingReader::Status::Read) {
        check(!reader.error().isEmpty(), "a refusal that says nothing");
        return;
    }
    checkRecording(reader.recording(), region);
    checkNotes(reader.notes(), reader.recording().size());
}

bool sameRecords(const Recording &a, const Recording &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        const double ta = a.temperatureAt(i), tb = b.temperatureAt(i);
        if (a.timeAt(i) != b.timeAt(i) || std::memcmp(&ta, &tb, sizeof ta) != 0)
            return false;
    }
    return true;
}

bool sameNotes(const ReadingNotes &a, const ReadingNotes &b)
{
    if (a.skipped != b.skipped || a.backwards != b.backwards || a.lastLineCut != b.lastLineCut
        || a.hasHeader != b.hasHeader || a.firstSkipped.size() != b.firstSkipped.size())
        return false;
    if (a.lastLineCut && (a.cutLine.number != b.cutLine.number || a.cutLine.text != b.cutLine.text))
        return false;
    for (size_t i = 0; i < a.firstSkipped.size(); ++i)
        if (a.firstSkipped[i].number != b.firstSkipped[i].number || a.firstSkipped[i].text != b.firstSkipped[i].text)
            return false;
    return true;
}

// Two cut points from the bytes themselves, so a seed stays a plain recording.
void cutsOf(const unsigned char *data, size_t size, size_t &first, size_t &second)
{
    quint64 h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 1099511628211ull;
    first = size_t(h % (size + 1));
    second = size_t((h >> 32) % (size + 1));
    if (first > second)
        std::swap(first, second);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TZ", "Europe/Paris", 1);
    tzset();
    // In memory where there is a tmpfs: a file is written and read four times an input.
    const char *tmp = std::getenv("TMPDIR");
    const char *base = tmp && *tmp ? tmp : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/fuzz_recording-XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder");
    gFolder = pattern;
    // Each input removes its files; the folder goes when the run ends (an
    // interrupted run, which libFuzzer ends at once, leaves it empty).
    std::atexit([] { ::rmdir(gFolder.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const std::string whole = gFolder + "/whole.txt", growing = gFolder + "/growing.txt";
    put(whole, data, size, true);
    size_t first, second;
    cutsOf(data, size, first, second);

    for (const RegionalSettings &region : {RegionalSettings::frenchLike(), RegionalSettings::englishLike()}) {
        RecordingReader all(QString::fromStdString(whole), region);
        check(all.read() == (all.status() == RecordingReader::Status::Read), "read() and status() disagree");
        checkRead(all, region);

        put(growing, data, first, true);
        RecordingReader grown(QString::fromStdString(growing), region);
        if (!grown.read())
            continue; // refused at its start: a new read() follows, as the window does
        put(growing, data + first, second - first, false);
        grown.readMore();
        put(growing, data + second, size - second, false);
        grown.readMore();
        checkRead(grown, region);

        check(grown.status() == all.status(), "the file read as it grew gets another verdict");
        if (all.status() != RecordingReader::Status::Read || grown.notes().order != all.notes().order)
            continue;
        check(sameRecords(grown.recording(), all.recording()), "the file read as it grew gives other records");
        check(sameNotes(grown.notes(), all.notes()), "the file read as it grew gives other notes");
    }
    ::unlink(whole.c_str());
    ::unlink(growing.c_str());
    return 0;
}
