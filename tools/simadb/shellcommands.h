#ifndef SIMADB_SHELLCOMMANDS_H
#define SIMADB_SHELLCOMMANDS_H

struct Invocation;

// The commands that run on the selected unit. Each writes its answer and returns the exit
// code.
// shell COMMAND: ip, getprop, echo, true, and the server start (app_process), which runs
// the simulated glasses in the foreground until they end or the unit goes away.
int shellCommand(Invocation &invocation);
// logcat [-d]: without -d it keeps printing until killed or the state folder disappears.
int logcatCommand(Invocation &invocation);

#endif // SIMADB_SHELLCOMMANDS_H
