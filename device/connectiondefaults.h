#ifndef CONNECTIONDEFAULTS_H
#define CONNECTIONDEFAULTS_H

#include "app/mirroringoptions.h"

#include <QtGlobal>

// What a connection asks the unit for unless its opener says otherwise; Device::DeviceParams
// and Server::StartParams both start from these. The device list, the command line and the
// wireless flow open units with the user's choices instead (MirroringSettings::unitParams).
namespace ConnectionDefaults {
constexpr quint16 tunnelPort = 27183; // local TCP port of the adb tunnel

// The options' defaults, but a smaller picture, and the bit rate of a unit on USB.
inline MirroringOptions mirroring()
{
    MirroringOptions options = MirroringOptions().forLink(false);
    options.maxSize = 720;
    return options;
}
} // namespace ConnectionDefaults

#endif // CONNECTIONDEFAULTS_H
