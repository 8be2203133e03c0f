#ifndef EMUUNIT_INSTALLSERVICE_H
#define EMUUNIT_INSTALLSERVICE_H

#include "adbtransport.h"

#include <QStringList>

// A streamed install: the package goes to packages/install-N.apk; the "install" fault
// switch fails it with its code.
void installService(AdbTransport *t, AdbTransport::Stream *stream, const QStringList &words);

#endif // EMUUNIT_INSTALLSERVICE_H
