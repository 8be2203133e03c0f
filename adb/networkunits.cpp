/*
 * Connects network units again through adb after its server restarted. Two triggers lead to
 * reconnectAll(): a server start told by AdbServerWatch, and a device list from which every unit
 * seen last time is gone. From there each address runs its own chain: attempt() starts an adb
 * process, its result leads to onAttemptEnded(), and that either ends the chain or sets a timer
 * for the next attempt(). An entry in attempts marks a chain as running, also between two tries,
 * and removing it stops the chain.
 */
#include "adb/networkunits.h"

#include "adb/adblog.h"
#include "adb/adbprocess.h"
#include "adb/adbserverwatch.h"

#include <QRegularExpression>
#include <QTimer>

NetworkUnits &NetworkUnits::instance()
{
    static NetworkUnits units;
    return units;
}

NetworkUnits::NetworkUnits()
{
    // The connection is made when instance() is first called, so a server start told before that
    // is not acted on here.
    connect(&AdbServerWatch::instance(), &AdbServerWatch::serverStarted, this, [this]() {
        // Told from inside the command that saw the start: reconnect from the event loop.
        QTimer::singleShot(0, this, &NetworkUnits::onServerStarted);
    });
}

NetworkUnits::~NetworkUnits()
{
    // The runners are children of this object too, but QObject would delete them only after the
    // maps here are gone.
    for (const QPointer<AdbProcess> &adb : qAsConst(runners)) {
        delete adb.data();
    }
}

QString NetworkUnits::connectedAddress(const QString &standardOutput)
{
    static const QRegularExpression connected(QStringLiteral("^(?:already )?connected to (\\S+)\\s*$"),
                                              QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = connected.match(standardOutput);
    return match.hasMatch() ? match.captured(1) : QString();
}

void NetworkUnits::remember(const QString &address)
{
    if (address.isEmpty() || known.contains(address)) {
        return;
    }
    qCInfo(lcAdb).noquote() << "Remembering network unit" << address << "for reconnection";
    known.insert(address);
}

void NetworkUnits::forget(const QString &address)
{
    known.remove(address);
    // Without this, disconnecting the only listed unit would look like a server restart at the
    // next list.
    listedLastTime.remove(address);
    attempts.remove(address);
    delete runners.take(address).data();
}

void NetworkUnits::forgetAll()
{
    // values() is a copy, which forget() needs because it removes from known.
    for (const QString &address : known.values()) {
        forget(address);
    }
}

void NetworkUnits::noteListed(const QStringList &serials)
{
    QSet<QString> listed;
    for (const QString &serial : serials) {
        if (known.contains(serial)) {
            listed.insert(serial);
        }
    }
    const bool allVanished = !listedLastTime.isEmpty() && listed.isEmpty();
    // After a restart this becomes empty, so further empty lists do not trigger again until a
    // remembered unit has been listed.
    listedLastTime = listed;
    if (allVanished) {
        qCInfo(lcAdb, "Every network unit left adb's list at once: adb's server restarted");
        reconnectAll();
    }
}

void NetworkUnits::onServerStarted()
{
    if (!known.isEmpty()) {
        qCInfo(lcAdb, "adb's server started again: connecting the network units again");
        reconnectAll();
    }
}

void NetworkUnits::reconnectAll()
{
    for (const QString &address : qAsConst(known)) {
        if (!attempts.contains(address)) {
            attempts.insert(address, 0);
            attempt(address);
        }
    }
}

void NetworkUnits::attempt(const QString &address)
{
    if (!attempts.contains(address)) {
        return; // forgotten meanwhile
    }
    const int number = ++attempts[address];
    emit reconnecting(address, number);
    auto *adb = new AdbProcess(this);
    runners.insert(address, adb);
    connect(adb, &AdbProcess::adbProcessResult, this, [this, address, adb](AdbProcess::ADB_EXEC_RESULT result) {
        if (result != AdbProcess::ADB_STARTED) {
            // The runner winds down inside its own signal.
            QTimer::singleShot(0, this, [this, address, adb]() { onAttemptEnded(address, adb); });
        }
    });
    adb->execute(QString(), {"connect", address});
}

void NetworkUnits::onAttemptEnded(const QString &address, AdbProcess *adb)
{
    // After forget() the pointer may dangle, so it is only compared until the map confirms that
    // this runner is still the current one.
    if (runners.value(address) != adb) {
        return;
    }
    runners.remove(address);
    // adb must name exactly this address; an answer with a port does not match an address
    // remembered without one.
    const bool connected = connectedAddress(adb->standardOutput()) == address;
    adb->deleteLater();
    const int made = attempts.value(address);
    if (connected || made >= reconnectTries) {
        // Removed before the signal, so that isReconnecting() is already false for its receivers.
        attempts.remove(address);
        qCInfo(lcAdb).noquote() << "Network unit" << address
                                << (connected ? "connected again" : "not connected again; giving up");
        emit reconnectFinished(address, connected);
        return;
    }
    // The waits after tries 1 to 4 are 1000, 2000, 4000 and 8000 ms; the fifth failure ends the
    // chain above.
    const int delayMs = firstRetryDelayMs << (made - 1);
    QTimer::singleShot(delayMs, this, [this, address]() { attempt(address); });
}
