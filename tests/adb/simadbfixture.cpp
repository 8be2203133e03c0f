/*
 * Gives a test its own simulated adb, driven through files in a temporary folder. Units and faults
 * go in as JSON files, the adb program finds the folder through the environment, and log() reads
 * back the calls from adb.log. runToEnd() drives one AdbProcess through the event loop while a
 * ResultRecorder gathers its codes. The fixture must exist before a command starts, since a child
 * process inherits the environment of that moment.
 */
#include "simadbfixture.h"

#include "common/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

SimAdbFixture::SimAdbFixture()
{
    qputenv("TESKRA_SIMADB_STATE", QFile::encodeName(dir.path()));
}

SimAdbFixture::~SimAdbFixture()
{
    // Ends every relay and shell command the test left (they also notice the folder going).
    QProcess killServer;
    // Must run while the variable is still set, so that it reaches this fixture's adb. The folder
    // is a member and goes only after this body.
    killServer.start(simAdbPath(), {QStringLiteral("kill-server")});
    killServer.waitForFinished(5000);
    qunsetenv("TESKRA_SIMADB_STATE");
}

QString SimAdbFixture::simAdbDir()
{
    return TestEnvironment::buildDir() + QStringLiteral("/tools/simadb");
}

QString SimAdbFixture::simAdbPath()
{
    return simAdbDir() + QStringLiteral("/adb");
}

void SimAdbFixture::addUnit(const QString &serial, const QString &unitState, const QJsonObject &extra)
{
    QJsonObject info {
        {"state", unitState}, {"model", "Demo_Unit"}, {"product", "demo"}, {"device", "demo"},
        {"usb", "1-1"}, {"wlan", "192.168.1.20"},
    };
    // Extra fields are written last and replace defaults of the same name: {"model": "X"} gives a
    // unit with model X, not Demo_Unit.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        info.insert(it.key(), it.value());
    }
    writeJson(QStringLiteral("devices/%1/info.json").arg(serial), info);
}

void SimAdbFixture::writeJson(const QString &relativePath, const QJsonObject &object)
{
    const QString path = dir.filePath(relativePath);
    // Opening a file does not create its folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
}

QList<QStringList> SimAdbFixture::log() const
{
    QList<QStringList> calls;
    QFile file(dir.filePath(QStringLiteral("adb.log")));
    if (!file.open(QIODevice::ReadOnly)) {
        return calls;
    }
    // Each line is one JSON array of arguments. The newline at the end of the file yields an empty
    // last piece, which is skipped.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        QStringList args;
        for (const QJsonValue value : QJsonDocument::fromJson(line).array()) {
            args << value.toString();
        }
        calls << args;
    }
    return calls;
}

ResultRecorder::ResultRecorder(AdbProcess *process)
{
    // The connection ends with process, not with the recorder, so the recorder must outlive it or
    // be disconnected first.
    QObject::connect(process, &AdbProcess::adbProcessResult, process,
                     [this](AdbProcess::ADB_EXEC_RESULT code, int id) {
                         codes << int(code);
                         ids << id;
                     });
}

bool ResultRecorder::finished() const
{
    for (int code : codes) {
        if (code == AdbProcess::ADB_EXEC_OK || code == AdbProcess::ADB_EXEC_FAILED || code == AdbProcess::ADB_NOT_FOUND) {
            return true;
        }
    }
    return false;
}

QList<int> runToEnd(AdbProcess &process, const QString &serial, const QStringList &args, int timeoutMs)
{
    // Connected before execute(), so a result reported during that call is not lost.
    ResultRecorder recorder(&process);
    process.execute(serial, args);
    QElapsedTimer timer;
    timer.start();
    // On a timeout the loop ends without a final code, and the caller sees the shorter list.
    while (!recorder.finished() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    // Give a following signal of the same command (there is none after a final code) no room.
    process.disconnect(&process, &AdbProcess::adbProcessResult, &process, nullptr);
    return recorder.codes;
}
