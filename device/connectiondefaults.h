#ifndef CONNECTIONDEFAULTS_H
#define CONNECTIONDEFAULTS_H

#include <QtGlobal>

// What a connection asks the unit for unless its opener says otherwise; Device::DeviceParams
// and Server::StartParams both start from these.
namespace ConnectionDefaults {
constexpr quint16 tunnelPort = 27183; // local TCP port of the adb tunnel
constexpr quint16 maxSize = 720;      // largest video dimension requested
constexpr quint32 bitRate = 8000000;  // bits per second
constexpr quint32 maxFps = 60;
} // namespace ConnectionDefaults

#endif // CONNECTIONDEFAULTS_H
