#ifndef SIMADBFIXTURE_H
#define SIMADBFIXTURE_H

#include "adb/adbprocess.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A fresh state folder for the simulated adb, exported as TESKRA_SIMADB_STATE, and helpers
// to set up units and fault switches and to read back what adb was asked.
class SimAdbFixture
{
public:
    SimAdbFixture();
    ~SimAdbFixture();

    static QString simAdbDir();
    static QString simAdbPath();

    QString state() const { return dir.path(); }
    // A USB unit in the given state ("device", "unauthorized", ...) with model Demo_Unit.
    void addUnit(const QString &serial, const QString &unitState = QStringLiteral("device"),
                 const QJsonObject &extra = QJsonObject());
    void writeJson(const QString &relativePath, const QJsonObject &object);
    void writeFaults(const QJsonObject &faults) { writeJson(QStringLiteral("faults.json"), faults); }
    // Every call adb received, each as its argument list.
    QList<QStringList> log() const;

private:
    QTemporaryDir dir;
};

// Collects every result an AdbProcess reports, as plain numbers.
class ResultRecorder
{
public:
    explicit ResultRecorder(AdbProcess *process);
    QList<int> codes;
    QList<int> ids;
    // True once a final code (anything but ADB_STARTED and ADB_START_FAILED) was reported.
    bool finished() const;
};

// Runs the command on process and waits (bounded) for its final result.
QList<int> runToEnd(AdbProcess &process, const QString &serial, const QStringList &args, int timeoutMs = 15000);

#endif // SIMADBFIXTURE_H
