#ifndef SIMULATEDADB_H
#define SIMULATEDADB_H

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QProcess;

// A scenario for the simulated adb and glasses: a fresh state folder, units in it, and the
// simulated adb first on the search path with developer mode on. Everything the
// application starts through it ends with this object (kill-server, then the folder goes).
//
// With TESKRA_TEST_ADB=real in the environment the same scenario runs through Debian's real
// adb instead: each unit is an emulated unit (tools/emuunit) on a loopback address of its
// own that the real adb server connects to, so its serial is that HOST:PORT; the name a
// test gave the unit maps to it wherever the fixture takes a serial. The adb server runs on
// a private port and ends with this object. adb's invocations are logged as with the
// simulated adb (adblog stands first on the search path and runs the real adb).
class SimulatedAdb
{
public:
    SimulatedAdb();
    ~SimulatedAdb();

    // True when the scenario runs through the real adb and emulated units.
    static bool isReal();
    // The simulated adb the build makes, and its folder.
    static QString simulatedAdbPath();
    static QString simulatedAdbDir();

    QString state() const { return dir.path(); }
    QString adbPath() const;
    QString unitFolder(const QString &serial) const;
    // The serial adb knows a unit by: the name given to addUsbUnit/addNetworkUnit for the
    // simulated adb, the emulated unit's HOST:PORT for the real one.
    QString serial(const QString &name) const;
    // The unit's Wi-Fi address (what the address query reports).
    QString wlanOf(const QString &name) const;

    // A USB unit in state "device" (or another state) with settings for its glasses.
    // Returns the serial to hand to the application.
    QString addUsbUnit(const QString &serial, const QString &model, const QJsonObject &glasses = {},
                       const QString &state = "device");
    // A unit connected over the network, serial HOST:PORT.
    QString addNetworkUnit(const QString &serial, const QString &model, const QJsonObject &glasses = {});
    // For the tests of the simulated adb itself: a unit as the adb commands see it, only its
    // info.json (model Demo_Unit, USB 1-1, Wi-Fi 192.168.1.20, the given state), with the
    // extra fields over those; no settings for its glasses.
    void addBareUnit(const QString &serial, const QString &state = "device", const QJsonObject &extra = {});
    // Writes a JSON file into the state folder (the path relative to it).
    void writeStateJson(const QString &relativePath, const QJsonObject &object) const;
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
    QString startEmulatedUnit(const QString &name, const QString &model, const QString &host = QString());
    int runRealAdb(const QStringList &args, QByteArray *out = nullptr) const;

    QTemporaryDir dir;
    QByteArray previousPath;
    QByteArray previousServerPort;
    QByteArray previousState;                // TESKRA_SIMADB_STATE before this scenario
    QMap<QString, QString> serials;          // name -> emulated unit's serial
    QMap<QString, QString> wlans;            // name -> Wi-Fi address
    QMap<QString, QProcess *> emulatedUnits; // name -> its process
};

#endif // SIMULATEDADB_H
