/*
 * Keeps the process-wide list of connections as guarded pointers: add sweeps out destroyed ones
 * before appending and announcing a new one, and devices leaves out those that have ended.
 */
#include "devicewindow/sessiondirectory.h"

#include "device/device.h"

SessionDirectory *SessionDirectory::instance()
{
    static auto *directory = new SessionDirectory;
    return directory;
}

void SessionDirectory::add(Device *device)
{
    entries.removeAll(QPointer<Device>());
    entries << device;
    emit added(device);
}

QList<Device *> SessionDirectory::devices() const
{
    QList<Device *> result;
    for (const QPointer<Device> &device : entries) {
        if (device && device->endReason() == Device::EndNone) {
            result << device.data();
        }
    }
    return result;
}
