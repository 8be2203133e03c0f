#ifndef EMUUNIT_LOCALABSTRACTSERVICE_H
#define EMUUNIT_LOCALABSTRACTSERVICE_H

#include "adbtransport.h"

#include <QString>

// localabstract:NAME, the forward tunnel's device side: relayed to the port the glasses
// listening in forward mode wrote to abstract/NAME, refused when nothing listens there.
void localAbstractService(AdbTransport *t, AdbTransport::Stream *stream, const QString &name);

#endif // EMUUNIT_LOCALABSTRACTSERVICE_H
