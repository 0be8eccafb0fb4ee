#pragma once
// The wait between connection attempts to the broker: none before the
// first, then the first wait, doubling after each failed attempt up to the
// longest, and the first wait again after a connection the broker accepted.
// libmosquitto's own reconnection waits 1, 4, 9, 16 s and gives up for good
// on some failures, a failed name lookup among them: this one never does.
class MqttBackoff {
public:
    // 1000 and 60000 ms in the program; tests shorten them. The first is at
    // least 1 ms, the longest at least the first.
    MqttBackoff(int firstMs, int longestMs);

    // How long to wait before the next attempt.
    int delayMs() const { return delayMs_; }
    // An attempt ended; `accepted`: the broker accepted the connection.
    void attemptEnded(bool accepted);

private:
    int firstMs_;
    int longestMs_;
    int delayMs_ = 0;
};
