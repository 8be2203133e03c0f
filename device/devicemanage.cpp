#include "devicemanage.h"

#include "app/config.h"
#include "device/devicelog.h"

#include <utility>

namespace {
DeviceManage::SessionFactory &sessionFactory()
{
    static DeviceManage::SessionFactory factory;
    return factory;
}
} // namespace

void DeviceManage::setSessionFactory(SessionFactory factory)
{
    sessionFactory() = std::move(factory);
}

DeviceManage::DeviceManage(QObject *parent)
    : QObject(parent)
{ }

// The connections have no parent and go on living; only the map is released.
DeviceManage::~DeviceManage() = default;

bool DeviceManage::connectDevice(const Device::DeviceParams &params)
{
    if (params.serial.trimmed().isEmpty() || devices.contains(params.serial)) {
        return false;
    }
    if (devices.size() > 16) {
        qCInfo(lcDevice, "over the maximum number of connections");
        return false;
    }
    auto *device = new Device(params, nullptr);
    device->setRegistry(this);
    if (sessionFactory()) {
        sessionFactory()(device);
    }
    connect(device, &Device::deviceDisconnect, this, &DeviceManage::onDeviceDisconnect);
    connect(device, &Device::connectionEnded, this, [this, device](const QString &, Device::EndReason reason) {
        emit connectionEnded(device->deviceParams(), reason);
    });
    devices.insert(params.serial, device);
    return true;
}

bool DeviceManage::hasDevices() const
{
    return !devices.isEmpty();
}

Device *DeviceManage::device(const QString &serial) const
{
    return devices.value(serial).data();
}

// Each connection stops its unit side at once and leaves the map through its
// deviceDisconnect; the objects go at the next pass of the event loop.
void DeviceManage::closeAllDevices()
{
    const QMap<QString, QPointer<Device>> copy = devices;
    for (const QPointer<Device> &device : copy) {
        if (device) {
            device->end(Device::EndClosedByRegistry);
        }
    }
}

// Only the entry of the connection that reports: a serial may already belong to a newer one.
bool DeviceManage::isEntryOf(const QString &serial, QObject *device) const
{
    return !serial.isEmpty() && devices.contains(serial) && devices.value(serial).data() == device;
}

void DeviceManage::onDeviceDisconnect(const QString &serial)
{
    if (isEntryOf(serial, sender())) {
        devices.remove(serial);
    }
}
