#ifndef SIMADB_TUNNELCOMMANDS_H
#define SIMADB_TUNNELCOMMANDS_H

struct Invocation;

// The commands that connect the computer and the selected unit: forward and reverse
// mappings, and the switch of the unit's adb daemon to TCP. Each writes its answer and
// returns the exit code.
int forwardCommand(Invocation &invocation); // forward [--list|--remove|--remove-all|--no-rebind] ...
int reverseCommand(Invocation &invocation); // reverse [--list|--remove|--remove-all|--no-rebind] ...
int tcpipCommand(Invocation &invocation);   // tcpip PORT

#endif // SIMADB_TUNNELCOMMANDS_H
