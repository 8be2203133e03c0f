#ifndef SIMULATEDADB_H
#define SIMULATEDADB_H

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A scenario for the simulated adb and glasses: a fresh state folder, units in it, and the
// simulated adb first on the search path with developer mode on. Everything the
// application starts through it ends with this object (kill-server, then the folder goes).
class SimulatedAdb
{
public:
    SimulatedAdb();
    ~SimulatedAdb();

    QString state() const { return dir.path(); }
    QString adbPath() const;
    QString unitFolder(const QString &serial) const;

    // A USB unit in state "device" (or another state) with settings for its glasses.
    void addUsbUnit(const QString &serial, const QString &model, const QJsonObject &glasses = {},
                    const QString &state = "device");
    // A unit connected over the network, serial HOST:PORT.
    void addNetworkUnit(const QString &serial, const QString &model, const QJsonObject &glasses = {});
    void removeUnit(const QString &serial);
    void setGlasses(const QString &serial, const QJsonObject &glasses);
    void setFaults(const QJsonObject &faults);

    // Every adb invocation so far, in order.
    QList<QStringList> invocations() const;
    // The invocations whose arguments contain all of the given words.
    QList<QStringList> invocationsWith(const QStringList &words) const;
    // The options argument the glasses of a unit last received, or empty.
    QString glassesOptions(const QString &serial) const;
    // Process id of a unit's running glasses, or 0.
    qint64 glassesPid(const QString &serial) const;
    QStringList controlLog(const QString &serial) const;

    // Points developer mode at the simulated adb (PATH first, UseSystemAdb on), and the
    // server package at a stand-in file.
    void install();
    void killServer();

    static bool processAlive(qint64 pid);

private:
    void writeJson(const QString &path, const QJsonObject &object) const;

    QTemporaryDir dir;
    QByteArray previousPath;
};

#endif // SIMULATEDADB_H
