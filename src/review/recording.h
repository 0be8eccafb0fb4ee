#pragma once
// A recording's records as instants and temperatures, with what the plot and
// the review window ask of them many times a second: the records of a span
// (a binary search), their lowest and highest (a min/max pyramid built once,
// as records arrive), their mean (running sums).
#include <QtGlobal>
#include <vector>

class Recording {
public:
    // Two records further apart than this have a gap between them.
    static constexpr qint64 kGapSeconds = 2;

    // `time` in seconds since 1970-01-01 UTC, never before the last one.
    void append(qint64 time, double temperature);
    void clear();
    // Makes room for `records` records in all, so that appending up to
    // them allocates nothing more.
    void reserve(int records);
    // Releases spare capacity once a file has been read.
    void squeeze();

    int size() const { return int(times_.size()); }
    bool isEmpty() const { return times_.empty(); }
    qint64 timeAt(int i) const { return times_[size_t(i)]; }
    double temperatureAt(int i) const { return temperatures_[size_t(i)]; }
    qint64 firstTime() const { return times_.front(); }
    qint64 lastTime() const { return times_.back(); }
    // More than kGapSeconds since the record before (false for the first).
    bool gapBefore(int i) const { return i > 0 && times_[size_t(i)] - times_[size_t(i - 1)] > kGapSeconds; }
    int gapCount() const { return int(gaps_.size()); }
    // The gaps between records [from, to).
    int gapsIn(int from, int to) const;

    // The first record at or after `time`.
    int lowerBound(double time) const;
    // The record nearest `time` (-1 when there is none).
    int nearest(double time) const;

    struct Extremes {
        int lowest = -1, highest = -1; // indexes; the earliest on a tie
    };
    // Over records [from, to); from < to.
    Extremes extremes(int from, int to) const;
    double mean(int from, int to) const;

    // Bytes held, for the benchmarks.
    size_t memoryBytes() const;

private:
    struct Pair {
        qint32 lowest, highest;
    };
    bool lower(int a, int b) const;
    bool higher(int a, int b) const;
    Pair pairOf(size_t level, size_t block) const;

    std::vector<qint64> times_;
    std::vector<double> temperatures_;
    // sums_[i]: the sum of the first i temperatures, less the first one i times
    // (so the sums stay small and exact to far below the recorded decimals).
    std::vector<double> sums_{0.0};
    // levels_[k] holds, for each whole block of 2^(k+1) records, the indexes
    // of its lowest and highest.
    std::vector<std::vector<Pair>> levels_;
    std::vector<int> gaps_; // the records with a gap before them
};
