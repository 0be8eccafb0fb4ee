#include "core/devicewatch.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QTimer>

namespace {
constexpr int kLookAgainMs = 1000;

// The file a path names, links followed; empty when there is none.
QString fileBehind(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

// The USB device's bus path ("1-1.2") above a tty in sysfs; empty when the
// tty is not on USB.
QString usbPortOf(const QString &ttyName)
{
    const QString device = QFileInfo(QStringLiteral("/sys/class/tty/%1/device").arg(ttyName)).canonicalFilePath();
    static const QRegularExpression busPath(QStringLiteral("^\\d+-\\d+(\\.\\d+)*$"));
    const QStringList parts = device.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (auto it = parts.crbegin(); it != parts.crend(); ++it)
        if (busPath.match(*it).hasMatch())
            return *it;
    return {};
}

bool sameAdapter(const SerialDevice &a, const SerialDevice &b)
{
    if (!a.usb || !b.usb || a.vendorId != b.vendorId || a.productId != b.productId)
        return false;
    if (!a.serialNumber.isEmpty() || !b.serialNumber.isEmpty())
        return a.serialNumber == b.serialNumber;
    return !a.usbPort.isEmpty() && a.usbPort == b.usbPort;
}
} // namespace

std::vector<SerialDevice> systemSerialDevices()
{
    std::vector<SerialDevice> devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        SerialDevice d;
        d.path = info.systemLocation();
        d.serialNumber = info.serialNumber();
        d.usb = info.hasVendorIdentifier() && info.hasProductIdentifier();
        d.vendorId = info.vendorIdentifier();
        d.productId = info.productIdentifier();
        if (d.usb)
            d.usbPort = usbPortOf(info.portName());
        devices.push_back(d);
    }
    return devices;
}

DeviceIdentity identify(const QString &path, const std::vector<SerialDevice> &present)
{
    DeviceIdentity identity{path, std::nullopt};
    const QString file = fileBehind(path);
    for (const SerialDevice &d : present)
        if (d.usb && (d.path == path || (!file.isEmpty() && fileBehind(d.path) == file)))
            identity.adapter = d;
    return identity;
}

std::optional<QString> whereIsBack(const DeviceIdentity &identity, const std::vector<SerialDevice> &present)
{
    if (QFileInfo::exists(identity.path))
        return identity.path;
    if (!identity.adapter)
        return std::nullopt;
    for (const SerialDevice &d : present)
        if (sameAdapter(*identity.adapter, d) && QFileInfo::exists(d.path))
            return d.path;
    return std::nullopt;
}

DeviceWatch::DeviceWatch(QObject *parent) : QObject(parent), enumeration_(systemSerialDevices), again_(new QTimer(this))
{
    again_->setSingleShot(true);
    connect(again_, &QTimer::timeout, this, &DeviceWatch::look);
}

void DeviceWatch::watch(const DeviceIdentity &identity)
{
    stop();
    identity_ = identity;
    watching_ = true;
    // A pseudo-terminal never comes back: its number, once free, goes to the
    // next terminal opened, someone else's. It is waited for in vain, at no
    // cost, until the port is closed.
    if (identity.path.startsWith(QLatin1String("/dev/pts/")) && !identity.adapter)
        return;
    // Made anew for each wait: an idle program holds no watch at all.
    folders_ = new QFileSystemWatcher(this);
    connect(folders_, &QFileSystemWatcher::directoryChanged, this, [this] {
        // A burst of changes (a device node, then its links) is looked at once.
        if (lookQueued_)
            return;
        lookQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                lookQueued_ = false;
                look();
            },
            Qt::QueuedConnection);
    });
    QStringList folders{QFileInfo(identity.path).absolutePath()};
    if (identity.adapter)
        folders << QStringLiteral("/dev");
    folders.removeDuplicates();
    const QStringList refused = folders_->addPaths(folders);
    // Where the system gives no notice of a folder, look once a second.
    if (refused.size() == folders.size()) {
        again_->setSingleShot(false);
        again_->start(kLookAgainMs);
    }
    QMetaObject::invokeMethod(this, &DeviceWatch::look, Qt::QueuedConnection);
}

void DeviceWatch::stop()
{
    watching_ = false;
    again_->stop();
    again_->setSingleShot(true);
    delete folders_;
    folders_ = nullptr;
}

void DeviceWatch::lookAgainSoon()
{
    if (watching_ && !again_->isActive())
        again_->start(kLookAgainMs);
}

void DeviceWatch::look()
{
    if (!watching_)
        return;
    const std::vector<SerialDevice> present =
        identity_.adapter && !QFileInfo::exists(identity_.path) ? enumeration_() : std::vector<SerialDevice>{};
    if (const std::optional<QString> path = whereIsBack(identity_, present))
        emit back(*path);
}
