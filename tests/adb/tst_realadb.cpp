/*
 * Runs AdbProcess against the system's adb and checks the result codes it signals and what it
 * reads from the output. initTestCase sets the server port and PATH before any adb starts and
 * turns on the system adb in Config. The tests go through run(), which gathers the codes until a
 * command has ended. The first command that needs a server brings it up; cleanupTestCase ends it
 * and waits until its port is silent.
 */
#include "adb/adbprocess.h"
#include "app/config.h"
#include "common/testenvironment.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

// AdbProcess against Debian's real adb, with no device attached. The adb server is started
// on a port of its own, so that no other adb server on this machine is touched, and ended
// in cleanup.
class TestRealAdb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void deviceListIsEmpty();
    void versionSucceeds();
    void connectToAClosedPortIsRefused();

private:
    QList<int> run(AdbProcess &adb, const QStringList &args);
    bool serverListens() const;

    quint16 serverPort = 0;
};

void TestRealAdb::initTestCase()
{
    if (!QFile::exists("/usr/bin/adb")) {
        QSKIP("Debian's adb is not installed");
    }
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    serverPort = probe.serverPort();
    probe.close();
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(serverPort));
    // Leaves one folder to search, so the lookup cannot end at another adb; the check below
    // confirms the path.
    qputenv("PATH", "/usr/bin");
    Config::instance().setUseSystemAdb(true);
    QCOMPARE(AdbProcess::adbPath(), QString("/usr/bin/adb"));
}

void TestRealAdb::cleanupTestCase()
{
    if (serverPort == 0) {
        return;
    }
    QProcess kill;
    kill.start("/usr/bin/adb", {"kill-server"});
    QVERIFY(kill.waitForFinished(10000));
    // Asks the port itself, since the client may end before the server has let go of it.
    QTRY_VERIFY_WITH_TIMEOUT(!serverListens(), 5000);
}

bool TestRealAdb::serverListens() const
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, serverPort);
    return socket.waitForConnected(500);
}

// A command that runs gives two codes, started and then its outcome, so two end the wait.
// ADB_NOT_FOUND comes without a second one and ends it at once. After 30 seconds the codes so far
// are returned, and the caller's comparison fails.
QList<int> TestRealAdb::run(AdbProcess &adb, const QStringList &args)
{
    QList<int> codes;
    connect(&adb, &AdbProcess::adbProcessResult, &adb,
            [&codes](AdbProcess::ADB_EXEC_RESULT code, int) { codes << code; });
    adb.execute(QString(), args);
    QElapsedTimer timer;
    timer.start();
    while (codes.size() < 2 && !codes.contains(AdbProcess::ADB_NOT_FOUND) && timer.elapsed() < 30000) {
        QTest::qWait(10);
    }
    // The lambda holds a reference to the local list, so the connection must not outlive this
    // call.
    adb.disconnect(&adb, &AdbProcess::adbProcessResult, &adb, nullptr);
    return codes;
}

void TestRealAdb::deviceListIsEmpty()
{
    AdbProcess adb;
    QCOMPARE(run(adb, {"devices", "-l"}), QList<int>({AdbProcess::ADB_STARTED, AdbProcess::ADB_EXEC_OK}));
    QCOMPARE(adb.standardOutput(), QString("List of devices attached"));
    QCOMPARE(adb.devicesFromOutput(), QStringList());
    // The devices command has started the server on the private port.
    QVERIFY(serverListens());
}

void TestRealAdb::versionSucceeds()
{
    AdbProcess adb;
    QCOMPARE(run(adb, {"--version"}), QList<int>({AdbProcess::ADB_STARTED, AdbProcess::ADB_EXEC_OK}));
    QVERIFY2(adb.standardOutput().startsWith("Android Debug Bridge version 1.0."), qPrintable(adb.standardOutput()));
}

void TestRealAdb::connectToAClosedPortIsRefused()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    // Free a moment ago and closed again, so the attempt is refused at once and does not time out.
    const quint16 closed = probe.serverPort();
    probe.close();

    AdbProcess adb;
    QCOMPARE(run(adb, {"connect", QString("127.0.0.1:%1").arg(closed)}),
             QList<int>({AdbProcess::ADB_STARTED, AdbProcess::ADB_EXEC_FAILED}));
    QCOMPARE(adb.exitCode(), 0); // adb itself reports success: the runner reads its text
    QVERIFY(adb.outputHasRefused());
    QVERIFY(!adb.outputHasTimedOut());
}

TESKRA_TEST_MAIN(TestRealAdb)
#include "tst_realadb.moc"
