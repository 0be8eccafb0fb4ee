#include "review/recording.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {
// A whole file's arrays in the kernel's large pages where it gives them on
// request: a month's 80 MB would otherwise be some 20,000 page faults, a
// good part of the time it takes to read it. Only the whole large pages
// inside the array are asked for, so nothing beyond it is made resident.
template <typename T>
void preferLargePages(const std::vector<T> &v)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(v.data()) + kLarge - 1) & ~(kLarge - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(v.data() + v.capacity()) & ~(kLarge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)v;
#endif
}
} // namespace

void Recording::append(qint64 time, double temperature)
{
    if (!times_.empty() && time - times_.back() > kGapSeconds)
        gaps_.push_back(int(times_.size()));
    times_.push_back(time);
    temperatures_.push_back(temperature);
    sums_.push_back(sums_.back() + (temperature - temperatures_.front()));
    // Each level gains a block whenever the level below completes two.
    const size_t n = times_.size();
    for (size_t k = 0;; ++k) {
        const size_t blocks = n >> (k + 1);
        if (blocks == 0)
            break;
        if (levels_.size() <= k)
            levels_.emplace_back();
        std::vector<Pair> &level = levels_[k];
        if (level.size() == blocks)
            break;
        const Pair a = pairOf(k, 2 * (blocks - 1)), b = pairOf(k, 2 * (blocks - 1) + 1);
        level.push_back(Pair{lower(b.lowest, a.lowest) ? b.lowest : a.lowest,
                             higher(b.highest, a.highest) ? b.highest : a.highest});
    }
}

void Recording::clear() { *this = Recording(); }

void Recording::reserve(int records)
{
    const size_t n = size_t(std::max(records, 0));
    times_.reserve(n);
    temperatures_.reserve(n);
    sums_.reserve(n + 1);
    for (size_t k = 0; n >> (k + 1) > 0; ++k) {
        if (levels_.size() <= k)
            levels_.emplace_back();
        levels_[k].reserve(n >> (k + 1));
        preferLargePages(levels_[k]);
    }
    preferLargePages(times_);
    preferLargePages(temperatures_);
    preferLargePages(sums_);
}

void Recording::squeeze()
{
    times_.shrink_to_fit();
    temperatures_.shrink_to_fit();
    sums_.shrink_to_fit();
    gaps_.shrink_to_fit();
    for (std::vector<Pair> &level : levels_)
        level.shrink_to_fit();
}

// The pair of block `block` one level below levels_[level]: a record itself
// at the bottom.
Recording::Pair Recording::pairOf(size_t level, size_t block) const
{
    if (level == 0)
        return Pair{qint32(block), qint32(block)};
    return levels_[level - 1][block];
}

bool Recording::lower(int a, int b) const
{
    const double va = temperatures_[size_t(a)], vb = temperatures_[size_t(b)];
    return va < vb || (va == vb && a < b);
}

bool Recording::higher(int a, int b) const
{
    const double va = temperatures_[size_t(a)], vb = temperatures_[size_t(b)];
    return va > vb || (va == vb && a < b);
}

int Recording::lowerBound(double time) const
{
    return int(
        std::lower_bound(times_.begin(), times_.end(), time, [](qint64 t, double value) { return double(t) < value; })
        - times_.begin());
}

int Recording::nearest(double time) const
{
    if (times_.empty())
        return -1;
    const int i = lowerBound(time);
    if (i == 0)
        return 0;
    if (i == size())
        return i - 1;
    return time - double(times_[size_t(i - 1)]) <= double(times_[size_t(i)]) - time ? i - 1 : i;
}

Recording::Extremes Recording::extremes(int from, int to) const
{
    Extremes e;
    auto take = [&](size_t level, size_t block) {
        const Pair p = pairOf(level, block);
        if (e.lowest < 0 || lower(p.lowest, e.lowest))
            e.lowest = p.lowest;
        if (e.highest < 0 || higher(p.highest, e.highest))
            e.highest = p.highest;
    };
    // Up the pyramid: the blocks at each level's ends that stick out of the
    // next level's whole blocks, then that level.
    size_t l = size_t(std::max(from, 0)), r = size_t(std::min(to, size()));
    for (size_t level = 0; l < r; ++level) {
        if (l & 1)
            take(level, l++);
        if (r & 1)
            take(level, --r);
        l >>= 1;
        r >>= 1;
    }
    return e;
}

int Recording::gapsIn(int from, int to) const
{
    if (from >= to)
        return 0;
    return int(std::lower_bound(gaps_.begin(), gaps_.end(), to) - std::upper_bound(gaps_.begin(), gaps_.end(), from));
}

double Recording::mean(int from, int to) const
{
    if (from >= to)
        return std::nan("");
    return temperatures_.front() + (sums_[size_t(to)] - sums_[size_t(from)]) / double(to - from);
}

size_t Recording::memoryBytes() const
{
    size_t bytes = times_.capacity() * sizeof(qint64) + temperatures_.capacity() * sizeof(double)
                   + sums_.capacity() * sizeof(double) + gaps_.capacity() * sizeof(int);
    for (const std::vector<Pair> &level : levels_)
        bytes += level.capacity() * sizeof(Pair);
    return bytes;
}
