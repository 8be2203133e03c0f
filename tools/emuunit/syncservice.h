#ifndef EMUUNIT_SYNCSERVICE_H
#define EMUUNIT_SYNCSERVICE_H

#include "adbtransport.h"

// sync: pushes (SEND, DATA..., DONE), pulls (RECV) and the STAT, STA2 and LST2 queries, on
// the unit's files folder.
void syncService(AdbTransport *t, AdbTransport::Stream *stream);

#endif // EMUUNIT_SYNCSERVICE_H
