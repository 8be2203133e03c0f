#ifndef SIMADB_RELAY_H
#define SIMADB_RELAY_H

#include <string>

// The process behind one "adb forward tcp:PORT ..." mapping. It serves the listening
// socket listenFd (bound and listening already) and, for each accepted connection, reads
// the mapping file forwards/<port> of the state folder: its first line names the serial and
// the device socket ("SERIAL localabstract:NAME"). A connection is relayed to the port that
// devices/<serial>/abstract/<name> holds, or closed at once when nothing listens there.
//
// It stops listening on SIGUSR1 or when the mapping file no longer names this process,
// keeps relaying established connections until they end, and ends at once when the state
// folder disappears. Returns the process exit code.
int runRelay(const std::string &stateDir, int port, int listenFd);

#endif // SIMADB_RELAY_H
