#include "simulatedadb.h"

#include "app/config.h"
#include "common/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>

#include <csignal>
#include <sys/types.h>

SimulatedAdb::SimulatedAdb()
{
    QDir().mkpath(dir.path() + "/devices");
    QDir().mkpath(dir.path() + "/network");
    qputenv("TESKRA_SIMADB_STATE", dir.path().toUtf8());
    qputenv("TESKRA_SIM_GLASSES", (TestEnvironment::buildDir() + "/tools/simglasses/teskra-sim-glasses").toUtf8());
    const QString package = dir.path() + "/TeskraViewServer.apk";
    QFile file(package);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("simulated device-side server package\n");
    }
    qputenv("TESKRA_VIEW_SERVER_PATH", package.toUtf8());
}

SimulatedAdb::~SimulatedAdb()
{
    killServer();
    if (!previousPath.isNull()) {
        qputenv("PATH", previousPath);
    }
}

QString SimulatedAdb::adbPath() const
{
    return TestEnvironment::buildDir() + "/tools/simadb/adb";
}

QString SimulatedAdb::unitFolder(const QString &serial) const
{
    return dir.path() + "/devices/" + serial;
}

void SimulatedAdb::writeJson(const QString &path, const QJsonObject &object) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path + ".tmp");
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(object).toJson());
        file.close();
        QFile::remove(path);
        file.rename(path);
    }
}

void SimulatedAdb::addUsbUnit(const QString &serial, const QString &model, const QJsonObject &glasses,
                              const QString &state)
{
    QJsonObject info{{"state", state}, {"model", model}, {"product", "demo"}, {"device", "demo"}, {"usb", "1-1"}};
    writeJson(unitFolder(serial) + "/info.json", info);
    setGlasses(serial, glasses);
}

void SimulatedAdb::addNetworkUnit(const QString &serial, const QString &model, const QJsonObject &glasses)
{
    QJsonObject info{{"state", "device"}, {"model", model}, {"product", "demo"}, {"device", "demo"}};
    writeJson(dir.path() + "/network/" + serial + ".json", info);
    writeJson(unitFolder(serial) + "/info.json", info);
    setGlasses(serial, glasses);
}

void SimulatedAdb::removeUnit(const QString &serial)
{
    QFile::remove(unitFolder(serial) + "/info.json");
}

void SimulatedAdb::setGlasses(const QString &serial, const QJsonObject &glasses)
{
    QJsonObject settings = glasses;
    if (!settings.contains("name")) {
        settings.insert("name", "Demo_Unit");
    }
    writeJson(unitFolder(serial) + "/glasses.json", settings);
}

void SimulatedAdb::setFaults(const QJsonObject &faults)
{
    writeJson(dir.path() + "/faults.json", faults);
}

QList<QStringList> SimulatedAdb::invocations() const
{
    QList<QStringList> result;
    QFile file(dir.path() + "/adb.log");
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    while (!file.atEnd()) {
        const QJsonArray array = QJsonDocument::fromJson(file.readLine()).array();
        QStringList args;
        for (const QJsonValue &value : array) {
            args << value.toString();
        }
        result << args;
    }
    return result;
}

QList<QStringList> SimulatedAdb::invocationsWith(const QStringList &words) const
{
    QList<QStringList> result;
    for (const QStringList &args : invocations()) {
        bool all = true;
        for (const QString &word : words) {
            all = all && args.contains(word);
        }
        if (all) {
            result << args;
        }
    }
    return result;
}

QString SimulatedAdb::glassesOptions(const QString &serial) const
{
    QFile file(unitFolder(serial) + "/options.txt");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

qint64 SimulatedAdb::glassesPid(const QString &serial) const
{
    QFile file(unitFolder(serial) + "/glasses.pid");
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

QStringList SimulatedAdb::controlLog(const QString &serial) const
{
    QFile file(unitFolder(serial) + "/control.log");
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void SimulatedAdb::install()
{
    if (previousPath.isNull()) {
        previousPath = qgetenv("PATH");
    }
    qputenv("PATH", (QFileInfo(adbPath()).absolutePath() + ":" + QString::fromLocal8Bit(previousPath)).toLocal8Bit());
    Config::instance().setUseSystemAdb(true);
    // Written through at once: programs the test launches read the same store.
    QSettings settings("Teskra", "Teskra View");
    settings.setValue("Preferences/UseSystemAdb", true);
    settings.sync();
}

void SimulatedAdb::killServer()
{
    QProcess::execute(adbPath(), {"kill-server"});
}

bool SimulatedAdb::processAlive(qint64 pid)
{
    if (pid <= 0) {
        return false;
    }
    // A zombie still answers kill(0); read its state instead.
    QFile status(QString("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray stat = status.readAll();
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}
