#ifndef SIMADB_FORWARDS_H
#define SIMADB_FORWARDS_H

#include "answer.h"

#include <QList>
#include <QString>

#include <sys/types.h>

// One "adb forward" mapping: forwards/<port> of the state folder names the serial and the
// device socket on its first line and the relay's pid on its second.
struct Forward {
    int port = 0;
    QString serial;
    QString remote;
    pid_t pid = 0;
};

// The forward mappings of a state folder and the relay processes behind them (relay.h).
class Forwards
{
public:
    explicit Forwards(const QString &stateDir);

    // The mappings whose relay runs, by port; a mapping whose relay ended is removed.
    QList<Forward> list() const;
    // Binds tcp:PORT (0: a free port) on the loopback and starts its relay, or rebinds an
    // existing mapping (unless noRebind). Prints the port of a new listener.
    Answer start(const QString &serial, const QString &local, const QString &remote, bool noRebind) const;
    // Stops a relay from listening and waits (bounded) until it has let the port go.
    void stop(const Forward &forward) const;
    // Ends every relay at once (kill-server).
    void killAll() const;

private:
    QString file(int port) const;

    QString stateDir;
};

#endif // SIMADB_FORWARDS_H
