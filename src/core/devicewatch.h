#pragma once
// Watching for an instrument to come back after its line failed (an adapter
// pulled out, a device gone): the same device path appearing again, or, for
// a USB adapter, the same adapter under any name. Never another adapter.
//
// A pseudo-terminal (/dev/pts/N) named directly is never taken back: its
// number goes to whatever terminal opens next. It watches the device's
// folder (and /dev for a USB adapter) through the system's folder
// notifications, so waiting costs nothing until something
// changes there; only where a folder cannot be watched does it look once a
// second.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QFileSystemWatcher;
class QTimer;

// A serial device as the system describes it.
struct SerialDevice {
    QString path;         // /dev/ttyUSB0
    QString serialNumber; // the USB serial number; empty when it has none
    bool usb = false;     // a USB adapter, with the identifiers below
    quint16 vendorId = 0, productId = 0;
    QString usbPort; // where it is plugged in: the USB device's bus path, "1-1.2"
};
// The serial devices present now. The system's by default; tests give their own.
using DeviceEnumeration = std::function<std::vector<SerialDevice>()>;
std::vector<SerialDevice> systemSerialDevices();

// What to look for: the path that was opened and, when it was a USB adapter,
// the adapter itself.
struct DeviceIdentity {
    QString path;
    std::optional<SerialDevice> adapter;
};
// The identity of the device opened at `path`, looked up among `present`
// (the same path, or the same file behind a link).
DeviceIdentity identify(const QString &path, const std::vector<SerialDevice> &present);
// Where the device of `identity` is now, if it is back:
//  - its own path, when that names a device again;
//  - else, for a USB adapter with a serial number, the adapter with the same
//    vendor, product and serial number under any name;
//  - else, for one without a serial number, the adapter with the same vendor
//    and product in the same USB port.
std::optional<QString> whereIsBack(const DeviceIdentity &identity, const std::vector<SerialDevice> &present);

class DeviceWatch : public QObject {
    Q_OBJECT
public:
    explicit DeviceWatch(QObject *parent = nullptr);

    void setEnumeration(DeviceEnumeration enumeration) { enumeration_ = std::move(enumeration); }
    const DeviceEnumeration &enumeration() const { return enumeration_; }

    // Starts looking for `identity` to come back; it may be back already.
    void watch(const DeviceIdentity &identity);
    void stop();
    bool isWatching() const { return watching_; }
    // The device was found but could not be opened yet (its permissions not
    // set yet, say): look again in a second.
    void lookAgainSoon();

signals:
    // The device is back at `path`. Emitted from the event loop.
    void back(const QString &path);

private:
    void look();

    DeviceEnumeration enumeration_;
    DeviceIdentity identity_;
    QFileSystemWatcher *folders_ = nullptr;
    QTimer *again_;
    bool watching_ = false;
    bool lookQueued_ = false;
};
