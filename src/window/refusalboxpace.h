#pragma once
// When the "Erreur 3" box may open. A line that delivers nothing readable (an
// instrument at another baud rate) fails at every reply: were each failure to
// open its box, the next one would be up as soon as OK closes the last, and
// the user could never reach "Fermer Port COM ". So once a box has closed,
// the failures of the next two seconds are not shown; they still shift the
// history like any unreadable reply. A single bad reply among good ones still
// gets its box.
#include <cstdint>
#include <limits>

class RefusalBoxPace {
public:
    // Long enough to reach "Fermer Port COM " after OK.
    static constexpr std::int64_t kRestNs = 2'000'000'000;

    // No box is open or waiting, and the rest after the last one is over.
    bool mayShow(std::int64_t nowNs) const { return nowNs >= restUntilNs_; }
    // A box has been asked for: none more until it has closed.
    void shown() { restUntilNs_ = std::numeric_limits<std::int64_t>::max(); }
    void closed(std::int64_t nowNs) { restUntilNs_ = nowNs + kRestNs; }
    // A new session of the port starts without a rest.
    void reset() { restUntilNs_ = 0; }

private:
    std::int64_t restUntilNs_ = 0;
};
