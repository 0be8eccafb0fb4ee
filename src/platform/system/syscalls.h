#pragma once
// Small shared pieces of system calls.
#include <cerrno>
#include <cstdint>
#include <locale.h>

// Calls `call` again while it fails with EINTR (a signal came in the middle,
// the ending signals among them): the call's own result otherwise.
template <class Call> auto retryOnInterrupt(Call call)
{
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

// The C locale, made once for the whole run: number conversions and the C
// library's texts that must not follow the user's region. Null if it could
// not be made.
locale_t cLocale();

// Nanoseconds on the monotonic clock (CLOCK_MONOTONIC): the time the reply
// reassembly and the boxes' pacing measure, which a change of the wall clock
// never moves.
std::int64_t monotonicNs();
