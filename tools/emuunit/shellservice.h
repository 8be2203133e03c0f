#ifndef EMUUNIT_SHELLSERVICE_H
#define EMUUNIT_SHELLSERVICE_H

#include "adbtransport.h"

#include <QString>

// shell[,v2,...]:COMMAND LINE: getprop, ip, logcat, echo, true, false, exit, and the server
// start (app_process), which runs the simulated glasses until they end or the stream closes.
// A fault switch with "stdout"/"stderr"/"exit" answers any of them so instead.
void shellService(AdbTransport *t, AdbTransport::Stream *stream, const QString &options, const QString &commandLine);

#endif // EMUUNIT_SHELLSERVICE_H
