#ifndef MIRRORINGSETTINGS_H
#define MIRRORINGSETTINGS_H

#include "device/device.h"

#include <QString>

// How the user's stored mirroring choices become the parameters of a device connection.
// With nothing chosen, a unit opens with exactly the parameters the device list has
// always used.
namespace MirroringSettings {
// A serial adb gives a unit reached over the network: an address, with or without port.
bool isNetworkSerial(const QString &serial);
// The parameters for opening a unit from the device list, the command line or the wireless
// flow: the stored choices, with the bit rate of the unit's link where none is chosen, and
// the key map remembered for the unit. A remembered key map that no longer loads leaves
// normal input, with *keyMapError saying why.
Device::DeviceParams unitParams(const QString &serial, const QString &label, QString *keyMapError = nullptr);
} // namespace MirroringSettings

#endif // MIRRORINGSETTINGS_H
