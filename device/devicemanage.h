#ifndef DEVICEMANAGE_H
#define DEVICEMANAGE_H

#include "device/device.h"

#include <QMap>
#include <QObject>
#include <QPointer>

#include <functional>

// The open device connections of one owner, at most one per serial and at most 17 at once.
// A connection shows nothing itself: what the user sees of it is built by the session
// factory, which the layer above installs once for the process (DeviceSession::install() in
// devicewindow/, called by the main window), so that this folder never reaches up into the
// windows. Every registry, the main window's and the wireless reconnect's own, uses it.
// GUI thread only.
class DeviceManage : public QObject
{
    Q_OBJECT
public:
    // Given each new connection right after its construction, before its first signal; what
    // it builds lives as the connection's child. Without one, connections show nothing.
    using SessionFactory = std::function<void(Device *)>;
    static void setSessionFactory(SessionFactory factory);

    explicit DeviceManage(QObject *parent = nullptr);
    ~DeviceManage() override;

    bool connectDevice(const Device::DeviceParams &params);
    bool hasDevices() const;
    void closeAllDevices();
    // The live connection for a serial, or null.
    Device *device(const QString &serial) const;

signals:
    // One of the registry's connections ended (Device::connectionEnded), with what it was
    // opened with.
    void connectionEnded(const Device::DeviceParams &params, Device::EndReason reason);

private slots:
    void onDeviceDisconnect(const QString &serial);

private:
    bool isEntryOf(const QString &serial, QObject *device) const;

    QMap<QString, QPointer<Device>> devices;
};

#endif // DEVICEMANAGE_H
