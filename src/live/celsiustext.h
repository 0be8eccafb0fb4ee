#pragma once
// A temperature written for machines: the MQTT temperature topic, the alarm
// command's ORVALLE_TEMPERATURE and the Prometheus samples. One rule for all:
// a decimal point whatever the region, no grouping, and no sign on a value
// written as zero ("-0.00", "-0"): a reader would take the sign for a bench
// below zero. "NaN", "+Inf" and "-Inf" for what is no number.
#include <QByteArray>

enum class CelsiusStyle {
    // "23.47", "-5.50", "0.00": two decimals, halves rounded away from zero,
    // as the recording writes them (MQTT, the alarm command).
    Hundredths,
    // "21.5", "-12.345678901234567": the fewest digits that read back as the
    // same double (Prometheus, whose samples are doubles).
    Shortest,
};

QByteArray celsiusText(double celsius, CelsiusStyle style);
