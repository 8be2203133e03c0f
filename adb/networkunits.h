#ifndef NETWORKUNITS_H
#define NETWORKUNITS_H

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class AdbProcess;

// The units this session connected over the network (HOST:PORT), and their reconnection
// after adb's server went away. adb's server keeps the list of network units in memory
// only: a server that restarts (adb kill-server, a crash) lists none of them, although the
// units are still there. Whoever runs a successful "adb connect" remembers the address here;
// the row's disconnect forgets it.
//
// The server is taken to have restarted when one of this application's adb commands
// started it again (AdbServerWatch), or when every remembered unit that the last device
// list showed is missing from the next one at once (another program restarted the server:
// adb forgets the units all together then, where a unit that goes away stays listed,
// "offline"). Each remembered unit is then connected again: at most reconnectTries
// attempts, the first at once and the next ones firstRetryDelayMs, then twice as long, after
// the one before failed. GUI thread only.
class NetworkUnits : public QObject
{
    Q_OBJECT
public:
    static constexpr int reconnectTries = 5;
    static constexpr int firstRetryDelayMs = 1000;

    static NetworkUnits &instance();
    ~NetworkUnits() override;

    void remember(const QString &address);
    void forget(const QString &address);
    // Forgets every unit and stops their reconnection: the session is over.
    void forgetAll();
    bool remembers(const QString &address) const { return known.contains(address); }
    QStringList addresses() const { return known.values(); }
    bool isReconnecting(const QString &address) const { return attempts.contains(address); }
    // The serials of a device-list read: a server restart shows as every remembered unit
    // of the read before vanishing at once.
    void noteListed(const QStringList &serials);
    // Connects every remembered unit again that is not being connected already.
    void reconnectAll();
    // The address adb names in its answer to a connect that worked ("connected to
    // HOST:PORT", "already connected to HOST:PORT"); empty otherwise.
    static QString connectedAddress(const QString &standardOutput);

signals:
    // An attempt (1 to reconnectTries) to connect the unit again begins.
    void reconnecting(const QString &address, int attempt);
    // The reconnection has ended: connected again, or given up after the last attempt.
    void reconnectFinished(const QString &address, bool connected);

private:
    NetworkUnits();
    void onServerStarted();
    void attempt(const QString &address);
    void onAttemptEnded(const QString &address, AdbProcess *adb);

    QSet<QString> known;
    QSet<QString> listedLastTime; // the remembered units the last device list showed
    QMap<QString, int> attempts;  // the attempts made for a unit being reconnected
    QMap<QString, QPointer<AdbProcess>> runners;
};

#endif // NETWORKUNITS_H
