/*
 * Gives a test process its own folders through environment variables, and afterwards hunts for
 * processes it left behind. The constructor puts the temporary folder's path into the environment
 * as a mark, which child processes inherit. finish() searches /proc for that mark, so it has to
 * run while this object still exists and after the test has stopped starting processes.
 */
#include "testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
const char markName[] = "TESKRA_TEST_RUN";

// Processes other than this one whose environment holds the mark, as "PID: COMMAND LINE".
// Processes of other users, and zombies (whose environment is gone), are not readable and
// not counted.
QStringList markedProcesses(const QByteArray &mark)
{
    QStringList found;
    // Entries are compared whole, so a run in /tmp/a does not match one marked /tmp/ab.
    const QByteArray entry = QByteArray(markName) + '=' + mark;
    const qint64 self = QCoreApplication::applicationPid();
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : pids) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        // /proc also holds names that are not numbers, such as "self" or "meminfo".
        if (!isPid || pid == self) {
            continue;
        }
        QFile environ("/proc/" + name + "/environ");
        // The entries in environ are separated by NUL bytes. A process that ended since the
        // listing fails to open and is skipped.
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(entry)) {
            continue;
        }
        QFile cmdline("/proc/" + name + "/cmdline");
        QByteArray command = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
        command.replace('\0', ' ');
        found << QString::number(pid) + ": " + QString::fromLocal8Bit(command.trimmed());
    }
    return found;
}
} // namespace

TestEnvironment::TestEnvironment()
{
    dir.setAutoRemove(true);
    const QString base = dir.path();
    for (const char *sub : {"config", "data", "runtime", "cache", "home/Documents"}) {
        QDir().mkpath(base + "/" + sub);
    }
    // The XDG specification wants the runtime folder open to its owner only (mode 0700).
    QFile::setPermissions(base + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", (base + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    qputenv("XDG_CACHE_HOME", (base + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (base + "/runtime").toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", documents().toUtf8());
    for (const char *adbVariable :
         {"ANDROID_ADB_SERVER_PORT", "ANDROID_ADB_SERVER_ADDRESS", "ADB_SERVER_SOCKET", "ANDROID_SERIAL"}) {
        qunsetenv(adbVariable);
    }
    qputenv(markName, base.toUtf8());
}

int TestEnvironment::finish(int result) const
{
    // Processes told to end by the test's last steps may take a moment.
    QStringList left = markedProcesses(dir.path().toUtf8());
    QElapsedTimer clock;
    clock.start();
    // Polls every 100 ms and stops as soon as none is left, so a test that cleaned up loses no
    // time.
    while (!left.isEmpty() && clock.elapsed() < 5000) {
        QThread::msleep(100);
        left = markedProcesses(dir.path().toUtf8());
    }
    // The pid is the part before the first colon: "1234: adb server" gives 1234.
    for (const QString &process : qAsConst(left)) {
        std::fprintf(stderr, "FAIL!  : left running after the test, now killed: %s\n", qUtf8Printable(process));
        ::kill(static_cast<pid_t>(process.section(':', 0, 0).toLongLong()), SIGKILL);
    }
    // The list still holds the processes just killed, so even a passed test returns 1 here.
    return left.isEmpty() ? result : 1;
}

TestEnvironment::~TestEnvironment() = default;

QString TestEnvironment::configHome() const
{
    return dir.path() + "/config";
}
QString TestEnvironment::dataHome() const
{
    return dir.path() + "/data";
}
QString TestEnvironment::documents() const
{
    return dir.path() + "/home/Documents";
}

QString TestEnvironment::buildDir()
{
    return QStringLiteral(TESKRA_BUILD_DIR);
}
QString TestEnvironment::sourceDir()
{
    return QStringLiteral(TESKRA_SOURCE_DIR);
}
