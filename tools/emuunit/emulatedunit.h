#ifndef EMULATEDUNIT_H
#define EMULATEDUNIT_H

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;

// What one emulated unit is: its banner, its Wi-Fi address and where its files live.
struct UnitSettings {
    QString state;          // folder of the units: devices/<serial>/ below it, faults.json in it
    QString glassesProgram; // the simulated glasses, run for the server start
    QString model = "Demo_Unit";
    QString product = "demo";
    QString device = "demo";
    QString wlan; // address reported by the address query and used by tcpip
};

// One emulated unit: listens on its address (and, after tcpip, on its Wi-Fi address as
// well) and serves every adb server connection that arrives with an AdbTransport.
// Life: as long as the process; transports and their children end with it.
class EmulatedUnit : public QObject
{
    Q_OBJECT
public:
    explicit EmulatedUnit(const UnitSettings &settings, QObject *parent = nullptr);

    // Listens on address:port (0 = any free port); false with the reason in *error.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    QString firstSerial() const;

    const UnitSettings &settings() const { return unitSettings; }
    // The switches of faults.json for one command of this serial: the unit's own entry wins.
    QJsonValue faultFor(const QString &command, const QString &serial) const;
    int hangMsFor(const QString &command, const QString &serial) const;
    QString unitFolder(const QString &serial) const;

    // tcpip: starts listening on the Wi-Fi address (once) after the transport that asked
    // has been dropped.
    void restartInTcpMode(quint16 port, const QString &fromSerial);

private:
    QJsonObject faults() const;

    UnitSettings unitSettings;
    QList<QTcpServer *> listeners;
};

#endif // EMULATEDUNIT_H
