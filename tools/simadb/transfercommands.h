#ifndef SIMADB_TRANSFERCOMMANDS_H
#define SIMADB_TRANSFERCOMMANDS_H

struct Invocation;

// The commands that copy files onto the selected unit. Each writes its answer and returns
// the exit code.
int pushCommand(Invocation &invocation);    // push LOCAL... REMOTE
int installCommand(Invocation &invocation); // install [-r] APK

#endif // SIMADB_TRANSFERCOMMANDS_H
