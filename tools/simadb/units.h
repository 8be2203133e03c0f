#ifndef SIMADB_UNITS_H
#define SIMADB_UNITS_H

#include <QJsonObject>
#include <QList>
#include <QString>

struct Invocation;

// One attached unit: devices/<serial>/info.json of the state folder.
struct Unit {
    QString serial;
    QJsonObject info;
    int transportId = 0;

    QString state() const { return info.value("state").toString("device"); }
    bool isNetwork() const { return !info.contains("usb"); }
};

// The attached units, in the byte order of their serials.
QList<Unit> units(const Invocation &invocation);
// Picks the unit a device command talks to (-s, -t, -d, -e). On failure returns false with
// the reason (without any "error: " prefix) in *reason.
bool selectUnit(const Invocation &invocation, Unit *selected, QString *reason);
// Where a path on the unit lives: under devices/<serial>/files.
QString devicePath(const Invocation &invocation, const Unit &unit, const QString &path);
// Splits HOST:PORT; false (and the whole address as host) without a colon.
bool splitHostPort(const QString &address, QString *host, int *port);
// A running shell command of a unit registers itself under devices/<serial>/shells/<pid>;
// when the unit goes away (tcpip, disconnect, kill-server) it is told with SIGUSR1 and ends
// as adb does when its transport is lost.
void endShells(const Invocation &invocation, const QString &serial);

#endif // SIMADB_UNITS_H
