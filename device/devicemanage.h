#ifndef DEVICEMANAGE_H
#define DEVICEMANAGE_H

#include "device/device.h"

#include <QMap>
#include <QObject>
#include <QPointer>

// The open device connections of one owner, at most one per serial and at most 17 at once.
// GUI thread only.
class DeviceManage : public QObject
{
    Q_OBJECT
public:
    explicit DeviceManage(QObject *parent = nullptr);
    ~DeviceManage() override;

    bool connectDevice(const Device::DeviceParams &params);
    bool hasDevices() const;
    void closeAllDevices();
    // The live connection for a serial, or null.
    Device *device(const QString &serial) const;

private slots:
    void onDeviceDisconnect(const QString &serial);

private:
    bool isEntryOf(const QString &serial, QObject *device) const;

    QMap<QString, QPointer<Device>> devices;
};

#endif // DEVICEMANAGE_H
