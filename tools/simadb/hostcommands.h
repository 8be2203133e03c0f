#ifndef SIMADB_HOSTCOMMANDS_H
#define SIMADB_HOSTCOMMANDS_H

#include <QByteArray>

struct Invocation;

// The commands about the adb server and the list of units. Each writes its answer and
// returns the exit code.
int versionCommand(Invocation &invocation);     // --version, version
int killServerCommand(Invocation &invocation);  // kill-server
int startServerCommand(Invocation &invocation); // start-server
int devicesCommand(Invocation &invocation);     // devices [-l]
int connectCommand(Invocation &invocation);     // connect HOST[:PORT]
int disconnectCommand(Invocation &invocation);  // disconnect [HOST[:PORT]]
int getStateCommand(Invocation &invocation);    // get-state

// The adb server is "running" while server.running exists; the first command after it
// ended starts it again and returns what that start prints on stderr (empty otherwise).
QByteArray ensureServer(const Invocation &invocation);

#endif // SIMADB_HOSTCOMMANDS_H
