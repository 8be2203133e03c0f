/*
 * Runs the simulated adb program as a real child process and compares its output, exit codes,
 * stored files and process lifetimes with what adb is expected to give. A test describes its units
 * through a SimulatedAdb object, runs commands with runAdb, then reads the state folder to see
 * what they left behind. Successive commands share that folder, so their order matters: the first
 * one also reports starting the daemon, and a package must be pushed before the server can start.
 * Forward relays and server children outlive or run beside a command, so their ends are observed
 * through process ids that are polled under a time limit.
 */
#include "common/simulatedadb.h"
#include "common/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopedPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <sys/types.h>

namespace {
// Result of one finished command. The initial exit code of -1 survives only when the command did
// not finish, so it cannot be mistaken for a status the program returned.
struct Run {
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
};

// Blocks until the command ends or the time limit passes. A program that cannot start also ends up
// in the time-out branch, because waitForFinished returns false for it too.
Run runAdb(const QStringList &args, int timeoutMs = 10000)
{
    QProcess process;
    process.start(SimulatedAdb::simulatedAdbPath(), args);
    Run run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits again after the kill so that the child is reaped before the QProcess object is
        // destroyed. Output read so far is dropped: the caller gets empty texts and -1.
        process.waitForFinished();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // A crash has no meaningful exit code, so it becomes -2, distinct from both the time-out's -1
    // and the statuses the tests expect.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    return run;
}

// A process that has ended and was reaped, or is a zombie, no longer runs.
bool processRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one is searched for. In "123 (sleep) S 1" it is at index 10, and the state letter
    // follows at 12.
    const int close = text.lastIndexOf(')');
    // If the process vanished between open and read, the text is empty and the index is -1, which
    // counts as not running.
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

quint16 freePort()
{
    QTcpServer server;
    // Port 0 lets the kernel pick an unused port. The listener closes when the function returns,
    // which leaves the number free for the relay to bind.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A missing file and an empty one both give an empty array. The polling in startServerOnUnit and
// the pid lookup in relayPid rely on this instead of checking for existence first.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data, bool executable = false)
{
    // Creates the parent folders first, so callers can name nested paths such as
    // folder/inner/a.txt directly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed open records a test failure and returns from this helper, not from the test that
    // called it. Truncating lets tests reuse a file name in the shared scratch folder.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
    file.close();
    if (executable) {
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
}

// Must name the same path that pushServer pushes to; the server start looks for the package there.
const char *const serverClassPath = "CLASSPATH=/data/local/tmp/TeskraViewServer.apk";
} // namespace

class TestSimAdb : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deviceListing();
    void deviceSelection_data();
    void deviceSelection();
    void everyCallIsLogged();
    void answerSplitInTwoWrites();
    void pushAndInstallStoreFiles();
    void tcpipMovesTheUnitOntoTheNetwork();
    void textsOfTheRealAdb();

    void forwardRelaysAndKeepsConnectionsAfterRemove();
    void forwardOnATakenPortFails();
    void relaysEndWithKillServerAndWithTheStateFolder();

    void serverStartArguments_data();
    void serverStartArguments();
    void serverStartWithoutPackage();
    void serverChildDiesWhenAdbIsKilled();
    void serverChildDiesWhenTheUnitLeavesUsb();

private:
    void pushServer(const QString &serial);
    // Runs the server-start command on a unit with the test double; the double's process id, or 0.
    qint64 startServerOnUnit(QProcess &adb);
    QString writeDouble(bool stayRunning);
    QString relayPid(quint16 port) const;

    // Replaced in init and destroyed in cleanup, so a test function or data row starts with no
    // units, no running server and an empty call log.
    QScopedPointer<SimulatedAdb> sim;
    // Lives as long as the test object, unlike sim, so files written by one test are still there
    // for the next and are overwritten.
    QTemporaryDir scratch;
};

void TestSimAdb::init()
{
    QVERIFY(QFile::exists(SimulatedAdb::simulatedAdbPath()));
    sim.reset(new SimulatedAdb);
}

// Qt Test runs this after a failed check as well, so the variable set by writeDouble cannot leak
// into a later test.
void TestSimAdb::cleanup()
{
    sim.reset();
    qunsetenv("TESKRA_SIM_GLASSES");
}

void TestSimAdb::deviceListing()
{
    sim->addBareUnit("ABC123", "device", {{"transportId", 1}});
    sim->addBareUnit("DEF456", "unauthorized", {{"usb", "1-2"}, {"transportId", 2}});
    // The folder name is the unit's address and port. The info has no "usb" entry, and the listing
    // expected below shows no usb field for this unit.
    sim->writeStateJson(
        "devices/192.168.1.20:5555/info.json",
        {{"state", "device"}, {"model", "Demo Unit"}, {"product", "demo"}, {"device", "demo"}, {"transportId", 3}});

    // The first command on a new state folder finds no server and starts one, which is why the
    // daemon lines are expected on its standard error.
    const Run first = runAdb({"devices", "-l"});
    QCOMPARE(first.exitCode, 0);
    // Serials are padded to 22 characters plus a space: the address has 17 characters and 6
    // spaces, ABC123 has 6 and 17. The network unit was added last but comes first, the space in
    // "Demo Unit" becomes an underscore, and the unauthorized unit shows no product, model or
    // device.
    QCOMPARE(
        first.out,
        QByteArray("List of devices attached\n"
                   "192.168.1.20:5555      device product:demo model:Demo_Unit device:demo transport_id:3\n"
                   "ABC123                 device usb:1-1 product:demo model:Demo_Unit device:demo transport_id:1\n"
                   "DEF456                 unauthorized usb:1-2 transport_id:2\n"
                   "\n"));
    QCOMPARE(first.err, QByteArray("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"));

    const Run second = runAdb({"devices"});
    // Without -l, a tab separates serial and state instead of padding.
    QCOMPARE(
        second.out,
        QByteArray("List of devices attached\n192.168.1.20:5555\tdevice\nABC123\tdevice\nDEF456\tunauthorized\n\n"));
    QCOMPARE(second.err, QByteArray()); // the server runs now

    QCOMPARE(runAdb({"kill-server"}).exitCode, 0);
    // The first kill-server stopped the server, so the second has nothing to connect to and says
    // so instead of starting one.
    QCOMPARE(runAdb({"kill-server"}).err, QByteArray("cannot connect to daemon at tcp:5037: Connection refused\n"));
}

// The units column is a space-separated list. "OFF1:offline" is a USB unit with its state after
// the colon, "ABC123" alone means the state "device", and a name with a dot is a network unit
// whose colon belongs to the port.
void TestSimAdb::deviceSelection_data()
{
    QTest::addColumn<QString>("units");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("unknown serial") << "ABC123" << QStringList{"-s", "NOPE", "shell", "echo", "hi"} << 1 << QByteArray()
                                    << QByteArray("error: device 'NOPE' not found\n");
    QTest::newRow("no units") << "" << QStringList{"shell", "echo", "hi"} << 1 << QByteArray()
                              << QByteArray("error: no devices/emulators found\n");
    QTest::newRow("two units") << "ABC123 XYZ789" << QStringList{"tcpip", "5555"} << 1 << QByteArray()
                               << QByteArray("error: more than one device/emulator\n");
    QTest::newRow("one unit without serial")
        << "ABC123" << QStringList{"shell", "echo", "hi"} << 0 << QByteArray("hi\n") << QByteArray();
    QTest::newRow("offline") << "OFF1:offline" << QStringList{"-s", "OFF1", "shell", "echo", "hi"} << 1 << QByteArray()
                             << QByteArray("error: device offline\n");
    QTest::newRow("unauthorized")
        << "UN1:unauthorized" << QStringList{"-s", "UN1", "reverse", "localabstract:pixtun", "tcp:27183"} << 1
        << QByteArray()
        << QByteArray("adb: error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
                      "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your "
                      "device.\n");
    // Push reports this error on the standard output, so the expected text is in the out column
    // and the err column is empty.
    QTest::newRow("push to unknown serial")
        << "" << QStringList{"-s", "X:5555", "push", "/etc/hostname", "/sdcard/"} << 1
        << QByteArray("adb: error: failed to get feature set: device 'X:5555' not found\n") << QByteArray();
    QTest::newRow("forward without a unit") << "" << QStringList{"forward", "tcp:1", "localabstract:x"} << 1
                                            << QByteArray() << QByteArray("adb: error: no devices/emulators found\n");
    QTest::newRow("network unit by its bare address")
        << "ABC123 10.0.0.5:5555" << QStringList{"-s", "10.0.0.5", "shell", "echo", "net"} << 0 << QByteArray("net\n")
        << QByteArray();
    QTest::newRow("unknown command") << "" << QStringList{"bogus"} << 1 << QByteArray()
                                     << QByteArray("adb: unknown command bogus\n");
    QTest::newRow("disconnect unknown") << "" << QStringList{"disconnect", "127.0.0.1:1"} << 1 << QByteArray()
                                        << QByteArray("error: no such device '127.0.0.1:1'\n");
    // A refused connect still exits with 0 and tells the failure on the standard output, so
    // callers have to read the text. The missing port is filled in as 5555.
    QTest::newRow("connect refused") << "" << QStringList{"connect", "127.0.0.1"} << 0
                                     << QByteArray("failed to connect to '127.0.0.1:5555': Connection refused\n")
                                     << QByteArray();
}

void TestSimAdb::deviceSelection()
{
    QFETCH(QString, units);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    for (const QString &unit : units.split(' ', Qt::SkipEmptyParts)) {
        if (unit.contains('.')) {
            sim->writeStateJson("devices/" + unit + "/info.json", {{"state", "device"}, {"model", "Net"}});
        } else {
            sim->addBareUnit(unit.section(':', 0, 0), unit.contains(':') ? unit.section(':', 1) : QString("device"));
        }
    }
    // Starting the server beforehand keeps the daemon start lines out of the standard error that
    // is compared below.
    QCOMPARE(runAdb({"start-server"}).exitCode, 0);
    const Run run = runAdb(args);
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, exitCode);
}

// The first read of the cut stream ends at the offset; the rest comes after the pause.
void TestSimAdb::answerSplitInTwoWrites()
{
    sim->addBareUnit("ABC123");
    sim->addBareUnit("DEF456");
    runAdb({"start-server"});
    sim->setFaults(QJsonDocument::fromJson(R"({"split": {"devices": {"at": 30, "pauseMs": 300}}})").object());
    // runAdb collects the output until the process ends, so the pause does not show here and this
    // text serves as the reference for both parts.
    const QByteArray whole = runAdb({"devices", "-l"}).out;
    // Four line feeds: the heading, two units and the closing blank line.
    QVERIFY2(whole.count('\n') == 4, whole.constData());

    QProcess process;
    process.start(SimulatedAdb::simulatedAdbPath(), {"devices", "-l"});
    QVERIFY(process.waitForReadyRead(5000));
    // The heading with its line feed takes 25 bytes, so a cut at 30 falls five bytes into the
    // first unit's line. A reader that handles each read as complete lines would see a broken
    // serial.
    QCOMPARE(process.readAllStandardOutput(), whole.left(30));
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.readAllStandardOutput(), whole.mid(30));
}

void TestSimAdb::everyCallIsLogged()
{
    runAdb({"devices", "-l"});
    // No such unit exists, so the command itself fails, yet the call must be logged. The space in
    // "A B" and the literal quotes show that argument boundaries and characters are kept as
    // passed.
    runAdb({"-s", "A B", "shell", "echo", "\"x y\""});
    QCOMPARE(sim->invocations(), QList<QStringList>({{"devices", "-l"}, {"-s", "A B", "shell", "echo", "\"x y\""}}));
}

void TestSimAdb::pushAndInstallStoreFiles()
{
    sim->addBareUnit("ABC123");
    const QString local = scratch.filePath("photo.jpg");
    writeFile(local, "jpeg");
    // Without a trailing slash the target is a complete file name, so nothing is inserted between
    // "Download" and "photo.jpg". The push to "/sdcard/" below keeps the local name instead.
    QCOMPARE(runAdb({"-s", "ABC123", "push", local, "/sdcard/Downloadphoto.jpg"}).exitCode, 0);
    QCOMPARE(readFile(sim->state() + "/devices/ABC123/files/sdcard/Downloadphoto.jpg"), QByteArray("jpeg"));
    QCOMPARE(runAdb({"-s", "ABC123", "push", local, "/sdcard/"}).exitCode, 0);
    QCOMPARE(readFile(sim->state() + "/devices/ABC123/files/sdcard/photo.jpg"), QByteArray("jpeg"));

    writeFile(scratch.filePath("folder/inner/a.txt"), "a");
    // A pushed folder keeps its own name below the target, hence sdcard/folder/inner/a.txt in the
    // unit's files.
    const Run folder = runAdb({"-s", "ABC123", "push", scratch.filePath("folder"), "/sdcard/"});
    QCOMPARE(folder.exitCode, 0);
    QVERIFY2(folder.out.contains("1 file pushed"), folder.out.constData());
    QCOMPARE(readFile(sim->state() + "/devices/ABC123/files/sdcard/folder/inner/a.txt"), QByteArray("a"));

    const QString apk = scratch.filePath("app.apk");
    writeFile(apk, "apk");
    const Run installed = runAdb({"-s", "ABC123", "install", "-r", apk});
    QCOMPARE(installed.out, QByteArray("Performing Streamed Install\nSuccess\n"));
    QCOMPARE(readFile(sim->state() + "/devices/ABC123/packages/app.apk"), QByteArray("apk"));
    // The package is now present and -r is not given, so the same file is refused.
    const Run again = runAdb({"-s", "ABC123", "install", apk});
    QCOMPARE(again.exitCode, 1);
    QCOMPARE(again.err,
             QByteArray("adb: failed to install " + apk.toUtf8() + ": Failure [INSTALL_FAILED_ALREADY_EXISTS]\n"));
}

void TestSimAdb::tcpipMovesTheUnitOntoTheNetwork()
{
    sim->addBareUnit("ABC123");
    sim->writeStateJson("devices/ABC123/glasses.json", {{"name", "Demo"}});
    // The address refuses connections until the tcpip command has switched a unit to the network;
    // the same connect succeeds afterwards.
    QCOMPARE(runAdb({"connect", "192.168.1.20"}).out,
             QByteArray("failed to connect to '192.168.1.20:5555': Connection refused\n"));
    QCOMPARE(runAdb({"-s", "ABC123", "tcpip", "5555"}).out, QByteArray("restarting in TCP mode port: 5555\n"));
    // The unit leaves the listing as soon as it switches, before anything connects to it over the
    // network. Its folder stays, and is read again below.
    QCOMPARE(runAdb({"devices"}).out, QByteArray("List of devices attached\n\n"));
    QCOMPARE(runAdb({"connect", "192.168.1.20"}).out, QByteArray("connected to 192.168.1.20:5555\n"));
    // The address with and without port 5555 names the same unit, so this is a repeated connect.
    QCOMPARE(runAdb({"connect", "192.168.1.20:5555"}).out, QByteArray("already connected to 192.168.1.20:5555\n"));
    const Run listed = runAdb({"devices", "-l"});
    QVERIFY2(
        listed.out.contains("\n192.168.1.20:5555      device product:demo model:Demo_Unit device:demo transport_id:"),
        listed.out.constData());
    QVERIFY(!listed.out.contains("usb:"));
    // The network unit carries the same glasses description as the USB unit it came from.
    QCOMPARE(readFile(sim->state() + "/devices/192.168.1.20:5555/glasses.json"),
             readFile(sim->state() + "/devices/ABC123/glasses.json"));
    QCOMPARE(runAdb({"-s", "192.168.1.20", "shell", "ip", "-f", "inet", "addr", "show", "wlan0"}).exitCode, 0);
    QCOMPARE(runAdb({"disconnect", "192.168.1.20"}).out, QByteArray("disconnected 192.168.1.20:5555\n"));
    // Disconnecting does not bring the unit back onto USB; the list stays empty.
    QCOMPARE(runAdb({"devices"}).out, QByteArray("List of devices attached\n\n"));
}

QString TestSimAdb::relayPid(quint16 port) const
{
    // The record's first line is the serial and the remote socket, the second is the relay's
    // process id. A missing record gives an empty string, which converts to 0, and processRuns
    // reports 0 as not running.
    return QString::fromUtf8(readFile(sim->state() + "/forwards/" + QString::number(port))).section('\n', 1, 1);
}

// What Debian's adb was seen to print against the emulated unit.
void TestSimAdb::textsOfTheRealAdb()
{
    const QJsonObject network{{"state", "device"}, {"model", "Net_Unit"}, {"product", "demo"}, {"device", "demo"}};
    sim->writeStateJson("devices/10.0.0.5:5555/info.json", network);
    QCOMPARE(runAdb({"-s", "10.0.0.5", "shell", "echo", "hi"}).out, QByteArray("hi\n"));
    // A second port on the same host makes the bare address ambiguous, while the full address
    // below still selects one unit.
    sim->writeStateJson("devices/10.0.0.5:5556/info.json", network);
    const Run ambiguous = runAdb({"-s", "10.0.0.5", "shell", "echo", "hi"});
    QCOMPARE(ambiguous.exitCode, 1);
    QCOMPARE(ambiguous.err, QByteArray("error: more than one device\n"));
    QCOMPARE(runAdb({"-s", "10.0.0.5:5556", "shell", "echo", "hi"}).out, QByteArray("hi\n"));

    sim->addBareUnit("ABC123");
    QCOMPARE(runAdb({"-s", "ABC123", "reverse", "localabstract:pixtun", "tcp:27183"}).exitCode, 0);
    // Only the end of the listing is fixed here: the entry's line feed followed by an empty line.
    // With no forwards, the list below is a lone line feed.
    QCOMPARE(runAdb({"-s", "ABC123", "reverse", "--list"}).out.right(2), QByteArray("\n\n"));
    QCOMPARE(runAdb({"forward", "--list"}).out, QByteArray("\n"));

    sim->setFaults({{"push", true}, {"reverse", true}});
    const Run refused = runAdb({"-s", "ABC123", "reverse", "localabstract:pixtun", "tcp:27183"});
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.err, QByteArray("adb: error: closed\n"));
    const Run push = runAdb({"-s", "ABC123", "push", "/etc/hostname", "/sdcard/h"});
    QCOMPARE(push.exitCode, 1);
    QVERIFY(push.err.isEmpty());
    // The failed push writes its messages to the standard output. Reading the lines with value()
    // gives an empty array for a missing line, so short output fails the comparison instead of
    // going out of range.
    const QList<QByteArray> lines = push.out.split('\n');
    QCOMPARE(lines.value(0),
             QByteArray("adb: error: failed to copy '/etc/hostname' to '/sdcard/h': remote couldn't create file: "
                        "Read-only file system"));
    QVERIFY2(lines.value(1).startsWith("/etc/hostname: 0 files pushed, 0 skipped."), push.out.constData());
    // The push fault has to be cleared, so that the next push can fail only because of its missing
    // local file.
    sim->setFaults({});
    const Run missing = runAdb({"-s", "ABC123", "push", "/nonexistent", "/sdcard/h"});
    QCOMPARE(missing.out, QByteArray("adb: error: cannot stat '/nonexistent': No such file or directory\n"));
}

void TestSimAdb::forwardRelaysAndKeepsConnectionsAfterRemove()
{
    sim->addBareUnit("ABC123");
    const quint16 port = freePort();
    const Run forward = runAdb({"-s", "ABC123", "forward", QString("tcp:%1").arg(port), "localabstract:pixtun"});
    QCOMPARE(forward.exitCode, 0);
    QCOMPARE(forward.out, QByteArray::number(port) + '\n'); // a new listener
    QCOMPARE(readFile(sim->state() + QString("/forwards/%1").arg(port)).split('\n').first(),
             QByteArray("ABC123 localabstract:pixtun"));
    const qint64 pid = relayPid(port).toLongLong();
    QVERIFY(processRuns(pid));

    // Bound at once; with nothing listening on the unit a connection is accepted and closed.
    QTcpSocket early;
    early.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(early.waitForConnected(2000));
    // The relay accepts first and closes afterwards, so success of the connect alone does not show
    // that the unit side is reachable.
    QTRY_COMPARE_WITH_TIMEOUT(early.state(), QAbstractSocket::UnconnectedState, 3000);
    QCOMPARE(early.readAll(), QByteArray());

    // With the unit's socket up, connections are relayed both ways.
    QTcpServer unitSide;
    QVERIFY(unitSide.listen(QHostAddress::LocalHost, 0));
    // This file maps the unit's abstract socket name to a local TCP port. It is written after the
    // forward was made, and the existing relay still finds it, so the lookup happens for a
    // connection and not when the forward is set up.
    writeFile(sim->state() + "/devices/ABC123/abstract/pixtun", QByteArray::number(unitSide.serverPort()));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(2000));
    QVERIFY(unitSide.waitForNewConnection(3000));
    // The returned socket belongs to unitSide and must not be deleted here.
    QTcpSocket *device = unitSide.nextPendingConnection();
    client.write("to unit");
    QByteArray atUnit;
    QByteArray atComputer;
    // The macro evaluates the expression again on each try, so the += gathers data that arrives in
    // several pieces. Its waiting also runs the event loop that sends the client's buffered bytes.
    QTRY_COMPARE_WITH_TIMEOUT(atUnit += device->readAll(), QByteArray("to unit"), 3000);
    device->write("to computer");
    QTRY_COMPARE_WITH_TIMEOUT(atComputer += client.readAll(), QByteArray("to computer"), 3000);

    // Removing the forward stops new connections; the established one stays.
    const Run removed = runAdb({"-s", "ABC123", "forward", "--remove", QString("tcp:%1").arg(port)});
    QCOMPARE(removed.exitCode, 0);
    QVERIFY(!QFile::exists(sim->state() + QString("/forwards/%1").arg(port)));
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!late.waitForConnected(1000));
    // Refusal, as opposed to a time-out, shows that the listening socket itself is closed.
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
    client.write("still here");
    // Both buffers still hold the earlier messages and would never equal the new ones without
    // clearing.
    atUnit.clear();
    atComputer.clear();
    QTRY_COMPARE_WITH_TIMEOUT(atUnit += device->readAll(), QByteArray("still here"), 3000);
    device->write("me too");
    QTRY_COMPARE_WITH_TIMEOUT(atComputer += client.readAll(), QByteArray("me too"), 3000);
    QCOMPARE(runAdb({"-s", "ABC123", "forward", "--remove", QString("tcp:%1").arg(port)}).err,
             QByteArray(QString("adb: error: listener 'tcp:%1' not found\n").arg(port).toUtf8()));

    // The relay ends when its last connection does.
    QVERIFY(processRuns(pid));
    client.close();
    // Closing the client must reach the unit's side through the relay before the relay itself
    // ends.
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), QAbstractSocket::UnconnectedState, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(pid), 3000);
}

void TestSimAdb::forwardOnATakenPortFails()
{
    sim->addBareUnit("ABC123");
    QTcpServer taken;
    // The listener stays open for the whole test, so the port is certainly in use when the relay
    // tries to bind it.
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    const Run run =
        runAdb({"-s", "ABC123", "forward", QString("tcp:%1").arg(taken.serverPort()), "localabstract:pixtun"});
    QCOMPARE(run.exitCode, 1);
    // This is the first command of the test, so the daemon start lines come before the bind error.
    QCOMPARE(run.err,
             QByteArray("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"
                        "adb: error: cannot bind listener: Address already in use\n"));
    QVERIFY(QDir(sim->state() + "/forwards").isEmpty());
}

void TestSimAdb::relaysEndWithKillServerAndWithTheStateFolder()
{
    sim->addBareUnit("ABC123");
    const quint16 first = freePort();
    QCOMPARE(runAdb({"-s", "ABC123", "forward", QString("tcp:%1").arg(first), "localabstract:pixtun"}).exitCode, 0);
    const qint64 firstPid = relayPid(first).toLongLong();
    QVERIFY(processRuns(firstPid));
    QCOMPARE(runAdb({"kill-server"}).exitCode, 0);
    // The relay is a separate process that ends shortly after the command returns, so its end is
    // polled for.
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(firstPid), 3000);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, first);
    QVERIFY(!socket.waitForConnected(1000));

    const quint16 second = freePort();
    QCOMPARE(runAdb({"-s", "ABC123", "forward", QString("tcp:%1").arg(second), "localabstract:pixtun"}).exitCode, 0);
    const qint64 secondPid = relayPid(second).toLongLong();
    QVERIFY(processRuns(secondPid));
    // Only the folder is removed and no kill-server is sent: the relay has to notice by itself
    // that its state is gone. This keeps relays from outliving a test's temporary state.
    QVERIFY(QDir(sim->state()).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(secondPid), 3000);
}

// The unit must exist already. Without this step the server start ends with the class-not-found
// error that serverStartWithoutPackage expects.
void TestSimAdb::pushServer(const QString &serial)
{
    const QString apk = scratch.filePath("TeskraViewServer.apk");
    writeFile(apk, "server");
    QCOMPARE(runAdb({"-s", serial, "push", apk, "/data/local/tmp/TeskraViewServer.apk"}).exitCode, 0);
}

// A stand-in for the simulated glasses: records its arguments and environment, then
// either stays running (as the real server does) or ends with status 7.
QString TestSimAdb::writeDouble(bool stayRunning)
{
    QString path = scratch.filePath(stayRunning ? "double-running.sh" : "double-quick.sh");
    // Arguments are ended by NUL bytes because they may contain line feeds themselves. The pid is
    // written after the environment and the arguments, so a filled pid file means the other two
    // are complete.
    QByteArray script =
        "#!/bin/sh\n"
        "printf '%s\\n' \"$TESKRA_SIM_SERIAL\" \"$TESKRA_SIMADB_STATE\" > \"$TESKRA_SIMADB_STATE/double.env\"\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$TESKRA_SIMADB_STATE/double.argv\"\n"
        "echo $$ > \"$TESKRA_SIMADB_STATE/double.pid\"\n"
        "echo 'glasses up'\n";
    // With exec, sleep takes over the shell's process id, so the recorded pid is that of the
    // process that must die. The limit of 30 seconds also ends a double that was left behind.
    script += stayRunning ? "exec sleep 30\n" : "exit 7\n";
    writeFile(path, script, true);
    // Set in the test's own environment, which the adb processes started afterwards inherit. It
    // must therefore be called before the server start.
    qputenv("TESKRA_SIM_GLASSES", QFile::encodeName(path));
    return path;
}

void TestSimAdb::serverStartArguments_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("received");

    // The JSON's own quotes close and reopen the outer ones, so the shell drops them: "bitRate"
    // arrives as bitRate. Spaces and line feeds still fall inside quoted stretches, so the whole
    // text remains one argument.
    QTest::newRow("json between double quotes")
        << QStringList{"\"{\n    \"bitRate\": \"8000000\",\n    \"control\": true,\n    \"crop\": \"-\"\n}\n\""}
        << QStringList{"{\n    bitRate: 8000000,\n    control: true,\n    crop: -\n}\n"};
    // The arguments are joined with spaces and parsed again by the unit's shell: "a b" and "c"
    // become "a b c", then three words. Quoting, as in the next row, is what keeps the double
    // space.
    QTest::newRow("words split again") << QStringList{"a b", "c"} << QStringList{"a", "b", "c"};
    QTest::newRow("single quotes and escapes") << QStringList{"'x  y'", "\\\"z"} << QStringList{"x  y", "\"z"};
    QTest::newRow("no options") << QStringList() << QStringList();
}

void TestSimAdb::serverStartArguments()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, received);
    sim->addBareUnit("ABC123");
    pushServer("ABC123");
    writeDouble(false);
    const Run run =
        runAdb(QStringList{"-s", "ABC123", "shell", serverClassPath, "app_process", "/", "com.tolvane.pixtun.Server"} +
               options);
    // The double's own status 7 must come through the shell command unchanged.
    QCOMPARE(run.exitCode, 7);
    QCOMPARE(run.out, QByteArray("glasses up\n"));
    QStringList argv;
    for (const QByteArray &word : readFile(sim->state() + "/double.argv").split('\0')) {
        argv << QString::fromUtf8(word);
    }
    // Splitting "a\0b\0" gives "a", "b" and an empty piece. With no options the file is empty and
    // the split gives just that one piece, so the list ends up empty.
    argv.removeLast(); // after the last terminator
    QCOMPARE(argv, received);
    QCOMPARE(readFile(sim->state() + "/double.env"), "ABC123\n" + QFile::encodeName(sim->state()) + "\n");
}

void TestSimAdb::serverStartWithoutPackage()
{
    sim->addBareUnit("ABC123");
    writeDouble(false);
    const Run run =
        runAdb({"-s", "ABC123", "shell", serverClassPath, "app_process", "/", "com.tolvane.pixtun.Server", "x"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("java.lang.ClassNotFoundException: Didn't find class \"com.tolvane.pixtun.Server\""),
             run.err.constData());
    // The double writes this file whenever it runs, so its absence shows that the start stopped
    // before launching it.
    QVERIFY(!QFile::exists(sim->state() + "/double.argv"));
}

// The caller owns the process object and must keep it alive while the server should run, since
// destroying a QProcess kills its program. A result of 0 means that adb or the double did not
// start in time.
qint64 TestSimAdb::startServerOnUnit(QProcess &adb)
{
    sim->addBareUnit("ABC123");
    pushServer("ABC123");
    writeDouble(true);
    adb.start(SimulatedAdb::simulatedAdbPath(),
              {"-s", "ABC123", "shell", serverClassPath, "app_process", "/", "com.tolvane.pixtun.Server", "opts"});
    if (!adb.waitForStarted()) {
        return 0;
    }
    QElapsedTimer timer;
    timer.start();
    // The shell creates the pid file before echo fills it, so an empty file counts as not ready.
    // The loop gives up after 5 seconds, and the conversion below then yields 0.
    while (readFile(sim->state() + "/double.pid").trimmed().isEmpty() && timer.elapsed() < 5000) {
        QTest::qWait(20);
    }
    return readFile(sim->state() + "/double.pid").trimmed().toLongLong();
}

void TestSimAdb::serverChildDiesWhenAdbIsKilled()
{
    QProcess adb;
    const qint64 child = startServerOnUnit(adb);
    QVERIFY(child > 0);
    QVERIFY(processRuns(child));
    // The shell command has to stay attached while the server runs; otherwise the kill below would
    // not test anything.
    QVERIFY(adb.state() == QProcess::Running);

    adb.kill(); // SIGKILL: adb cannot clean up, the child must still die
    QVERIFY(adb.waitForFinished(3000));
    // The double is not a child of this test, so it cannot be waited for; its process entry is
    // polled instead, and a zombie counts as ended.
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(child), 3000);
}

void TestSimAdb::serverChildDiesWhenTheUnitLeavesUsb()
{
    QProcess adb;
    const qint64 child = startServerOnUnit(adb);
    QVERIFY(child > 0);

    // Switching to TCP removes the unit's USB transport while the first adb is still in its shell
    // command. That adb is not killed here and has to end by itself.
    QCOMPARE(runAdb({"-s", "ABC123", "tcpip", "5555"}).exitCode, 0);
    QVERIFY(adb.waitForFinished(3000));
    QCOMPARE(adb.exitStatus(), QProcess::NormalExit);
    QCOMPARE(adb.exitCode(), 0); // as the real adb ends a shell whose transport went away
    QTRY_VERIFY_WITH_TIMEOUT(!processRuns(child), 3000);
}

TESKRA_TEST_MAIN(TestSimAdb)
#include "tst_simadb.moc"
