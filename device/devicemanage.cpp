#include "devicemanage.h"

#include "app/config.h"

DeviceManage::DeviceManage(QObject *parent)
    : QObject(parent)
{
}

// The connections have no parent and go on living; only the map is released.
DeviceManage::~DeviceManage() = default;

bool DeviceManage::connectDevice(Device::DeviceParams params)
{
    if (params.serial.trimmed().isEmpty() || devices.contains(params.serial)) {
        return false;
    }
    if (devices.size() > 16) {
        qInfo("over the maximum number of connections");
        return false;
    }
    auto *device = new Device(params, nullptr);
    connect(device, &Device::deviceDisconnect, this, &DeviceManage::onDeviceDisconnect);
    connect(device, &Device::onDeviceDisconnectToRestart, this, &DeviceManage::onDeviceDisconnectToRestart);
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

void DeviceManage::closeAllDevices()
{
    const QMap<QString, QPointer<Device>> copy = devices;
    for (const QPointer<Device> &device : copy) {
        if (device) {
            delete device.data();
        }
    }
}

void DeviceManage::onDeviceDisconnect(QString serial)
{
    if (!serial.isEmpty()) {
        devices.remove(serial);
    }
}

void DeviceManage::onDeviceDisconnectToRestart(Device::DeviceParams params, bool record)
{
    if (params.serial.isEmpty() || !devices.contains(params.serial)) {
        return;
    }
    devices.remove(params.serial);
    if (record) {
        params.recordFile = Config::instance().captureFilePath(true, params.deviceLabel);
    }
    connectDevice(params);
}
