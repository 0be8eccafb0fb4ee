#pragma once
// The serial line's settings, one table per setting, shared by the settings
// dialog (its lists, in this order, with these texts) and the component (the
// Qt value it applies for a text). A new choice is one new row here.
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>

namespace serialsettings {

template <typename Value> struct Choice {
    const char *text;
    Value value;
};

// No rate: "Custom", the component's customBaudRate.
using BaudRate = std::optional<qint32>;
inline constexpr Choice<BaudRate> kBaudRates[] = {
    {"Custom", std::nullopt}, {"110", 110},       {"300", 300},       {"600", 600},
    {"1200", 1200},           {"2400", 2400},     {"4800", 4800},     {"9600", 9600},
    {"14400", 14400},         {"19200", 19200},   {"38400", 38400},   {"56000", 56000},
    {"57600", 57600},         {"115200", 115200}, {"128000", 128000}, {"256000", 256000}};

inline constexpr Choice<QSerialPort::DataBits> kDataBits[] = {
    {"5", QSerialPort::Data5}, {"6", QSerialPort::Data6}, {"7", QSerialPort::Data7}, {"8", QSerialPort::Data8}};

inline constexpr Choice<QSerialPort::StopBits> kStopBits[] = {
    {"1", QSerialPort::OneStop}, {"1.5", QSerialPort::OneAndHalfStop}, {"2", QSerialPort::TwoStop}};

inline constexpr Choice<QSerialPort::Parity> kParities[] = {{"None", QSerialPort::NoParity},
                                                            {"Odd", QSerialPort::OddParity},
                                                            {"Even", QSerialPort::EvenParity},
                                                            {"Mark", QSerialPort::MarkParity},
                                                            {"Space", QSerialPort::SpaceParity}};

// No flow control: "Custom", which keeps the one in force.
using FlowControl = std::optional<QSerialPort::FlowControl>;
inline constexpr Choice<FlowControl> kFlowControls[] = {{"Hardware", QSerialPort::HardwareControl},
                                                        {"Software", QSerialPort::SoftwareControl},
                                                        {"None", QSerialPort::NoFlowControl},
                                                        {"Custom", std::nullopt}};

// A table's texts, in its order.
template <typename Value, std::size_t N> QStringList textsOf(const Choice<Value> (&table)[N])
{
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(N));
    for (const Choice<Value> &c : table)
        texts << QLatin1String(c.text);
    return texts;
}

// The value of the choice whose text is exactly `text`; null for a text the
// table does not hold.
template <typename Value, std::size_t N> const Value *valueOf(const Choice<Value> (&table)[N], const QString &text)
{
    for (const Choice<Value> &c : table)
        if (text == QLatin1String(c.text))
            return &c.value;
    return nullptr;
}

} // namespace serialsettings
