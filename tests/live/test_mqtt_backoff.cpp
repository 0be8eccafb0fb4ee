// The wait between attempts to reach the broker, without a broker: none
// before the first, then doubling from the first wait to the longest, and
// the first wait again after a connection the broker accepted.
#include "live/mqttbackoff.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// The waits before each attempt after the first, the attempts ending as
// `accepted` says.
std::vector<int> waits(MqttBackoff backoff, const std::vector<bool> &accepted)
{
    std::vector<int> seen;
    for (bool a : accepted) {
        backoff.attemptEnded(a);
        seen.push_back(backoff.delayMs());
    }
    return seen;
}

TEST(MqttBackoff, TheFirstAttemptIsAtOnce) { EXPECT_EQ(MqttBackoff(1000, 60000).delayMs(), 0); }

TEST(MqttBackoff, WaitsDoubleFromTheFirstToTheLongestAndStartAgainAfterAnAcceptedConnection)
{
    struct Case {
        const char *name;
        int firstMs, longestMs;
        std::vector<bool> accepted;
        std::vector<int> waits;
    };
    const Case cases[] = {
        {"failures from the start",
         1000,
         60000,
         {false, false, false, false, false, false, false, false},
         {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}},
        {"a connection that held, then lost, and failures again",
         1000,
         60000,
         {false, false, false, true, false, false},
         {1000, 2000, 4000, 1000, 2000, 4000}},
        {"connections that hold each time", 1000, 60000, {true, true, true}, {1000, 1000, 1000}},
        {"a longest that is no double of the first", 300, 1000, {false, false, false, false}, {300, 600, 1000, 1000}},
        {"a longest under the first", 500, 100, {false, false}, {500, 500}},
        {"no first wait", 0, 4, {false, false, false, false}, {1, 2, 4, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(waits(MqttBackoff(c.firstMs, c.longestMs), c.accepted), c.waits);
    }
}

} // namespace
