// The simulated adb. It answers the command forms Teskra View uses with the texts, output
// streams and exit codes of adb 1.0.41 on Linux, and keeps everything it knows in the
// folder named by TESKRA_SIMADB_STATE (layout in tools/README.md, switches in README.md).
//
// The pieces: Invocation (the options of one run), Faults (the fault switches), units.h
// (the attached units and which one a command talks to), Forwards and relay.h (the forward
// mappings and their relay processes), and the commands by group (host, transfer, tunnel,
// shell).

#include "hostcommands.h"
#include "invocation.h"
#include "relay.h"
#include "shellcommands.h"
#include "transfercommands.h"
#include "tunnelcommands.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Command {
    const char *name;
    // Whether the command needs the adb server: the first one after the server ended
    // starts it again (and says so on stderr).
    bool needsServer;
    int (*run)(Invocation &invocation);
};

const Command commands[] = {
    {"--version", false, versionCommand},
    {"version", false, versionCommand},
    {"kill-server", false, killServerCommand},
    {"start-server", true, startServerCommand},
    {"devices", true, devicesCommand},
    {"connect", true, connectCommand},
    {"disconnect", true, disconnectCommand},
    {"push", true, pushCommand},
    {"install", true, installCommand},
    {"forward", true, forwardCommand},
    {"reverse", true, reverseCommand},
    {"tcpip", true, tcpipCommand},
    {"shell", true, shellCommand},
    {"logcat", true, logcatCommand},
    {"get-state", true, getStateCommand},
};

} // namespace

int main(int argc, char **argv)
{
    // A forward relay: this executable started again by "forward" (see Forwards::start).
    if (argc >= 5 && std::strcmp(argv[1], "__relay") == 0) {
        return runRelay(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }

    Invocation invocation;
    Answer error;
    if (!invocation.parse(argc, argv, &error)) {
        return invocation.finish(error);
    }
    const QString name = invocation.command();
    if (name.isEmpty()) {
        return invocation.finish(failure("adb: usage: no command specified"));
    }
    for (const Command &command : commands) {
        if (name == QLatin1String(command.name)) {
            if (command.needsServer) {
                invocation.serverMessage = ensureServer(invocation);
            }
            return command.run(invocation);
        }
    }
    invocation.serverMessage = ensureServer(invocation);
    return invocation.finish(failure("adb: unknown command " + name));
}
