#ifndef EMUUNIT_TCPIPSERVICE_H
#define EMUUNIT_TCPIPSERVICE_H

#include "adbtransport.h"

#include <QString>

// tcpip:PORT: the daemon restarts in TCP mode; the unit then listens on its Wi-Fi address.
void tcpipService(AdbTransport *t, AdbTransport::Stream *stream, const QString &portText);

#endif // EMUUNIT_TCPIPSERVICE_H
