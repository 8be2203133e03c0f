#ifndef MIRRORINGSETTINGS_H
#define MIRRORINGSETTINGS_H

#include "device/device.h"

#include <QString>
#include <QtGlobal>

// The user's mirroring quality and behaviour choices and how they become the parameters
// of a device connection. With nothing chosen, a unit opens with exactly the parameters
// the device list has always used.
struct MirroringSettings {
    int maxSize = 1080;  // largest picture dimension; 0 = the unit's own size
    quint32 bitRate = 0; // bits per second; 0 = not chosen (8 Mbit/s, 4 over the network)
    int maxFps = 60;
    bool showTouches = false;
    bool screenOffOnStart = false;
    bool renderEveryFrame = false;

    // The stored choices, each invalid one replaced by its default.
    static MirroringSettings stored();
    // Writes the values that differ from `before` (the ones read when editing began).
    void storeChanges(const MirroringSettings &before) const;

    // The bit rate a unit gets: the chosen one, else the default for its connection kind.
    quint32 bitRateFor(const QString &serial) const;
    // Puts these choices into the parameters of a connection to params.serial.
    void applyTo(Device::DeviceParams &params) const;

    bool operator==(const MirroringSettings &other) const;
    bool operator!=(const MirroringSettings &other) const { return !(*this == other); }

    // A serial adb gives a unit reached over the network: an address, with or without port.
    static bool isNetworkSerial(const QString &serial);
    // The parameters for opening a unit from the device list or the command line: the
    // stored choices, and the key map remembered for the unit. A remembered key map that
    // no longer loads leaves normal input, with *keyMapError saying why.
    static Device::DeviceParams unitParams(const QString &serial, const QString &label, QString *keyMapError = nullptr);
};

#endif // MIRRORINGSETTINGS_H
