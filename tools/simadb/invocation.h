#ifndef SIMADB_INVOCATION_H
#define SIMADB_INVOCATION_H

#include "answer.h"
#include "faults.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// One run of the simulated adb: the state folder, its fault switches, the global options
// given before the command, and the command with its arguments.
struct Invocation {
    QString stateDir; // absolute
    Faults faults;
    QString selectedSerial;  // -s, or ANDROID_SERIAL
    QString transportFilter; // -t
    char transportKind = 0;  // 'd' USB only, 'e' network only, 0 any
    QStringList args;        // the command and its arguments
    // What the adb server's start printed: it goes out in the same write as the answer's
    // own error output.
    QByteArray serverMessage;

    // Reads the state folder, logs the call to adb.log, reads the switches and takes the
    // global options. False (with the answer to give) when there is no state folder.
    bool parse(int argc, char **argv, Answer *error);

    // Writes the answer (the server message first on the standard error) and returns its
    // exit code.
    int finish(const Answer &answer);
    // Writes a pending server message now (before a long-running command's own output).
    void flushServerMessage();

    QString command() const { return args.value(0); }
    QString unitDir(const QString &serial) const { return stateDir + "/devices/" + serial; }
    bool stateExists() const;
};

#endif // SIMADB_INVOCATION_H
