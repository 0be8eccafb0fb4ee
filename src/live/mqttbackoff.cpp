/*
 * Turns each attempt's outcome into the delay before the next.
 */
#include "live/mqttbackoff.h"

#include <algorithm>

MqttBackoff::MqttBackoff(int firstMs, int longestMs)
    : firstMs_(std::max(1, firstMs)), longestMs_(std::max(firstMs_, longestMs))
{ }

void MqttBackoff::attemptEnded(bool accepted)
{
    // Doubling the initial 0 would stay 0; with a 60000 limit, 32000 becomes 60000, not 64000.
    if (accepted)
        delayMs_ = firstMs_;
    else
        delayMs_ = delayMs_ == 0 ? firstMs_ : std::min(delayMs_ * 2, longestMs_);
}
