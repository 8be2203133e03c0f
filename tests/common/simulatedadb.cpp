/*
 * Gives tests an adb and units behind it, with their data in one state folder. The constructor
 * points environment variables at that folder and install puts the chosen adb first on PATH, so
 * programs started afterwards inherit both. In simulated mode a unit is a set of JSON files; when
 * TESKRA_TEST_ADB is "real", it is a child process that the real adb server connects to. Such a
 * unit's serial differs from the name the test gave it, and the serials map leads from one to the
 * other. What the glasses and adb did is read back from files.
 */
#include "simulatedadb.h"

#include "app/config.h"
#include "common/testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <sys/types.h>

SimulatedAdb::SimulatedAdb()
{
    QDir().mkpath(dir.path() + "/devices");
    QDir().mkpath(dir.path() + "/network");
    // An unset variable reads as a null array, which tells the destructor to unset it again
    // instead of setting it to an empty value.
    previousState = qgetenv("TESKRA_SIMADB_STATE");
    qputenv("TESKRA_SIMADB_STATE", dir.path().toUtf8());
    qputenv("TESKRA_SIM_GLASSES", (TestEnvironment::buildDir() + "/tools/simglasses/teskra-sim-glasses").toUtf8());
    const QString package = dir.path() + "/TeskraViewServer.apk";
    QFile file(package);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("simulated device-side server package\n");
    }
    qputenv("TESKRA_VIEW_SERVER_PATH", package.toUtf8());
    if (isReal()) {
        // A private adb server: a free port of its own, never the user's 5037.
        previousServerPort = qgetenv("ANDROID_ADB_SERVER_PORT");
        // Listening on port 0 makes the system pick a free port. The probe is closed again so that
        // the adb server can bind that port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(probe.serverPort()));
        probe.close();
        qputenv("TESKRA_REAL_ADB", "/usr/bin/adb");
        QDir().mkpath(dir.path() + "/bin");
        QFile::link(TestEnvironment::buildDir() + "/tools/emuunit/adblog", dir.path() + "/bin/adb");
    }
}

SimulatedAdb::~SimulatedAdb()
{
    // The server is stopped while the environment still names the private one. With the port
    // variable restored first, a real kill-server would reach the user's own server.
    killServer();
    for (QProcess *unit : qAsConst(emulatedUnits)) {
        unit->kill();
        unit->waitForFinished(5000);
        delete unit;
    }
    // previousPath stays null until install has run, and PATH is then left alone.
    if (!previousPath.isNull()) {
        qputenv("PATH", previousPath);
    }
    if (previousState.isNull()) {
        qunsetenv("TESKRA_SIMADB_STATE");
    } else {
        qputenv("TESKRA_SIMADB_STATE", previousState);
    }
    if (isReal()) {
        if (previousServerPort.isNull()) {
            qunsetenv("ANDROID_ADB_SERVER_PORT");
        } else {
            qputenv("ANDROID_ADB_SERVER_PORT", previousServerPort);
        }
    }
}

bool SimulatedAdb::isReal()
{
    return qgetenv("TESKRA_TEST_ADB") == "real";
}

QString SimulatedAdb::simulatedAdbDir()
{
    return TestEnvironment::buildDir() + "/tools/simadb";
}

QString SimulatedAdb::simulatedAdbPath()
{
    return simulatedAdbDir() + "/adb";
}

QString SimulatedAdb::adbPath() const
{
    return isReal() ? dir.path() + "/bin/adb" : simulatedAdbPath();
}

QString SimulatedAdb::unitFolder(const QString &serial) const
{
    // The parameter hides the method of the same name, hence the this->. Callers can pass the name
    // they gave the unit, in either mode.
    return dir.path() + "/devices/" + this->serial(serial);
}

QString SimulatedAdb::serial(const QString &name) const
{
    // A name without an entry stands for itself. That covers simulated units, and callers that
    // already hold a real serial.
    return serials.value(name, name);
}

QString SimulatedAdb::wlanOf(const QString &name) const
{
    return wlans.value(name);
}

int SimulatedAdb::runRealAdb(const QStringList &args, QByteArray *out) const
{
    // Calls the system's adb by its full path, so these commands do not go through the link that
    // adbPath returns in real mode. A timeout or a crash gives -1, and after a timeout *out is
    // left as it was.
    QProcess adb;
    adb.setProcessChannelMode(QProcess::MergedChannels);
    adb.start("/usr/bin/adb", args);
    if (!adb.waitForFinished(30000)) {
        adb.kill();
        adb.waitForFinished(1000);
        return -1;
    }
    if (out) {
        *out = adb.readAll();
    }
    return adb.exitStatus() == QProcess::NormalExit ? adb.exitCode() : -1;
}

// Starts an emulated unit on a loopback address of its own and has the real adb server
// connect to it. Addresses are drawn at random from 127.0.0.0/8 (never 127.0.0.1, whose
// ports 5555 and up the adb server adopts as emulators), so that tests running at the same
// time do not meet on the Wi-Fi address's fixed tcpip port.
QString SimulatedAdb::startEmulatedUnit(const QString &name, const QString &model, const QString &host)
{
    auto randomAddress = []() {
        QRandomGenerator *random = QRandomGenerator::global();
        // The upper bound of bounded is exclusive: the second number is 1 to 254, the third 0 to
        // 255 and the last 2 to 254.
        return QString("127.%1.%2.%3")
            .arg(random->bounded(1, 255))
            .arg(random->bounded(0, 256))
            .arg(random->bounded(2, 255));
    };
    const QString wlan = randomAddress();
    auto *unit = new QProcess;
    unit->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    unit->start(TestEnvironment::buildDir() + "/tools/emuunit/teskra-emu-unit",
                {"--state", dir.path(), "--listen", (host.isEmpty() ? randomAddress() : host) + ":0", "--wlan", wlan,
                 "--model", model});
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    // The line can arrive in pieces, so output is gathered up to a newline. A unit that exits
    // early ends the wait before the 10 s are over.
    while (!line.contains('\n') && timer.elapsed() < 10000 && unit->state() != QProcess::NotRunning) {
        unit->waitForReadyRead(100);
        line += unit->readAllStandardOutput();
    }
    QString serial = QString::fromUtf8(line).section("listening on ", 1).trimmed();
    if (serial.isEmpty()) {
        qWarning("emulated unit %s did not start", qUtf8Printable(name));
        delete unit;
        return QString();
    }
    // From here on the map owns the process; removeUnit or the destructor kills and deletes it.
    emulatedUnits.insert(name, unit);
    serials.insert(name, serial);
    wlans.insert(name, wlan);
    runRealAdb({"connect", serial});
    // Connected once the adb server lists it as a device.
    timer.restart();
    QByteArray devices;
    while (timer.elapsed() < 15000) {
        runRealAdb({"devices"}, &devices);
        // Serial, tab and state are matched together, so a unit listed in another state, such as
        // offline, does not end the wait.
        if (devices.contains((serial + "\tdevice").toUtf8())) {
            break;
        }
        QThread::msleep(100);
    }
    return serial;
}

void SimulatedAdb::writeJson(const QString &path, const QJsonObject &object) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The content goes to a side file first, so that a reader does not find a half-written file
    // under the final name. QFile::rename does not overwrite, which is why the old file is removed
    // before it.
    QFile file(path + ".tmp");
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(object).toJson());
        file.close();
        QFile::remove(path);
        file.rename(path);
    }
}

QString SimulatedAdb::addUsbUnit(const QString &serial, const QString &model, const QJsonObject &glasses,
                                 const QString &state)
{
    if (isReal()) {
        // Only units that answer can be emulated: other states are the simulated adb's.
        QString real = state == "device" ? startEmulatedUnit(serial, model) : QString();
        if (!real.isEmpty()) {
            // This has to follow the start: the glasses file goes into the folder named by the
            // serial, which the map holds only once the unit is running.
            setGlasses(serial, glasses);
        }
        return real;
    }
    QJsonObject info{{"state", state}, {"model", model}, {"product", "demo"}, {"device", "demo"}, {"usb", "1-1"}};
    writeJson(unitFolder(serial) + "/info.json", info);
    setGlasses(serial, glasses);
    return serial;
}

QString SimulatedAdb::addNetworkUnit(const QString &serial, const QString &model, const QJsonObject &glasses)
{
    if (isReal()) {
        // A unit on a loopback host keeps that host (the port is the emulated unit's own),
        // so that several units can share one.
        const QString host = serial.section(':', 0, 0);
        QString real = startEmulatedUnit(serial, model, host.startsWith("127.") ? host : QString());
        setGlasses(serial, glasses);
        return real;
    }
    QJsonObject info{{"state", "device"}, {"model", model}, {"product", "demo"}, {"device", "demo"}};
    writeJson(dir.path() + "/network/" + serial + ".json", info);
    writeJson(unitFolder(serial) + "/info.json", info);
    setGlasses(serial, glasses);
    return serial;
}

void SimulatedAdb::addBareUnit(const QString &serial, const QString &state, const QJsonObject &extra)
{
    QJsonObject info{{"state", state},   {"model", "Demo_Unit"}, {"product", "demo"},
                     {"device", "demo"}, {"usb", "1-1"},         {"wlan", "192.168.1.20"}};
    // Entries of extra replace the defaults with the same key. Unlike the other add methods, this
    // one writes no glasses settings.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        info.insert(it.key(), it.value());
    }
    writeJson(dir.path() + "/devices/" + serial + "/info.json", info);
}

void SimulatedAdb::writeStateJson(const QString &relativePath, const QJsonObject &object) const
{
    writeJson(dir.path() + '/' + relativePath, object);
}

void SimulatedAdb::removeUnit(const QString &serial)
{
    if (isReal()) {
        // Unplugged: the unit's daemon goes away (its glasses with it) and adb forgets it.
        if (QProcess *unit = emulatedUnits.take(serial)) {
            unit->kill();
            unit->waitForFinished(5000);
            delete unit;
            runRealAdb({"disconnect", this->serial(serial)});
        }
        return;
    }
    // Only the description goes. The unit's folder stays, so its logs and options can still be
    // read afterwards.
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
    QJsonObject mapped = faults;
    if (faults.contains("units")) {
        QJsonObject units;
        const QJsonObject given = faults.value("units").toObject();
        for (auto it = given.begin(); it != given.end(); ++it) {
            // Tests key the faults by the names they gave the units, while the file has to carry
            // the serials in use.
            units.insert(serial(it.key()), it.value());
        }
        mapped.insert("units", units);
    }
    writeJson(dir.path() + "/faults.json", mapped);
}

QList<QStringList> SimulatedAdb::invocations() const
{
    QList<QStringList> result;
    QFile file(dir.path() + "/adb.log");
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    while (!file.atEnd()) {
        // Each line of the log is one call, as a JSON array of its arguments. A line that does not
        // parse still adds an empty list.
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
            // Each word must equal a whole argument, in any position: "push" does not match
            // "push-all". An empty word list matches every call.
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
    // A missing file and content that is not a number both give 0, which processAlive takes as not
    // running.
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
        // Saved on the first call only. A second call would otherwise save a PATH that already
        // starts with the test's adb folder, and the destructor would put that back.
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
    if (isReal()) {
        runRealAdb({"kill-server"});
        return;
    }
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
    // The command name stands in parentheses and may itself contain ")" or spaces, so the last ")"
    // marks its end. The state letter is two characters on: in "42 (a) b) S 1" it is the S.
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}
