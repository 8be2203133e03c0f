/*
 * Runs the system's adb program against a newly started teskra-emu-unit process in each test and
 * checks exit codes, printed text and the files the unit keeps in its state folder. initTestCase
 * chooses a server port and puts it in the environment, which the adb children inherit. init then
 * starts a unit on a random loopback address, connects adb to it and waits until it is listed as a
 * device. Tests send commands through adb(), name the unit by serial, provoke failures with
 * setFaults() and look at the unit's side under folder(). The adb server is shared by the tests;
 * unit and state folder are not.
 */
#include "common/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

// The emulated unit against Debian's real adb: what each adb command the application runs
// gets from it. The adb server runs on a private port and ends in cleanupTestCase.
class TestEmuUnit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void devicesListsTheBanner();
    void shellExitCodes_data();
    void shellExitCodes();
    void pushFiveMegabytes();
    void pushRefused();
    void install_data();
    void install();
    void reverseCarriesBytesBothWays();
    void reverseRefused_data();
    void reverseRefused();
    void forwardCarriesBytesBothWays();
    void serverStartStreamsThroughReverse();
    void tcpipThenConnectToTheNewAddress();
    void lostTransportEndsTheShell();

private:
    // exitCode stays -1, with both texts empty, when adb could not be started or ran out of time,
    // so a comparison with an expected exit code fails by itself.
    struct Result {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Result adb(const QStringList &args, int timeoutMs = 30000);
    void setFaults(const QJsonObject &faults);
    // The unit names its folder after its serial, so this path is of use only once init has read
    // the serial.
    QString folder() const { return state->path() + "/devices/" + serial; }
    static QString randomAddress();

    // 0 means that initTestCase skipped before it chose a port; cleanupTestCase then has no server
    // to end.
    quint16 serverPort = 0;
    // Holds faults.json, the unit's folder and the tests' own input files. It has to outlive the
    // unit process, which was given its path.
    QScopedPointer<QTemporaryDir> state;
    QScopedPointer<QProcess> unit;
    // Address and port as the unit printed them; adb uses the same text for connect and for -s.
    QString serial;
    // The address the unit reports for wlan0, and the one it answers on after tcpip.
    QString wlan;
};

QString TestEmuUnit::randomAddress()
{
    QRandomGenerator *random = QRandomGenerator::global();
    return QString("127.%1.%2.%3")
        .arg(random->bounded(1, 255))
        .arg(random->bounded(0, 256))
        .arg(random->bounded(2, 255));
}

// Blocks until the command has ended, without running the event loop: sockets and timers of the
// test stand still meanwhile. A command that does not end by itself, such as a live logcat, would
// be killed after timeoutMs and lose its output, so the tests run those in a QProcess of their
// own.
TestEmuUnit::Result TestEmuUnit::adb(const QStringList &args, int timeoutMs)
{
    QProcess process;
    process.start("/usr/bin/adb", args);
    Result result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // exitCode() has no meaning after a crash, so a crash is reported as -1 too.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Replaces the whole file, so faults from an earlier call do not add up. The file is flushed and
// closed when the function returns, before the caller's next adb command can make the unit look at
// it.
void TestEmuUnit::setFaults(const QJsonObject &faults)
{
    QFile file(state->path() + "/faults.json");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(faults).toJson());
}

void TestEmuUnit::initTestCase()
{
    if (!QFile::exists("/usr/bin/adb")) {
        QSKIP("Debian's adb is not installed");
    }
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The probe only learns the number and must be closed
    // again, or adb could not bind it.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    serverPort = probe.serverPort();
    probe.close();
    // Has to come before the first adb() call: a child process gets the environment as it is when
    // it starts, and without this it would talk to the default server.
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(serverPort));
    // Started here so that the server is up before init's first connect and its start does not
    // count against that command.
    adb({"start-server"});
}

void TestEmuUnit::cleanupTestCase()
{
    if (serverPort != 0) {
        adb({"kill-server"});
    }
}

void TestEmuUnit::init()
{
    state.reset(new QTemporaryDir);
    wlan = randomAddress();
    unit.reset(new QProcess);
    unit->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 leaves the choice of port to the unit; the real one is read from the line it prints.
    // The wlan address is drawn separately from the listening address.
    unit->start(TestEnvironment::buildDir() + "/tools/emuunit/teskra-emu-unit",
                {"--state", state->path(), "--listen", randomAddress() + ":0", "--wlan", wlan, "--model", "Demo_Unit"});
    QByteArray line;
    // The line may arrive in pieces, so they are gathered until the line break is there. 100 waits
    // of 100 ms bound this to about ten seconds.
    for (int i = 0; i < 100 && !line.contains('\n'); ++i) {
        unit->waitForReadyRead(100);
        line += unit->readAllStandardOutput();
    }
    serial = QString::fromUtf8(line).section("listening on ", 1).trimmed();
    QVERIFY2(!serial.isEmpty(), line.constData());
    QCOMPARE(adb({"connect", serial}).out.trimmed(), ("connected to " + serial).toUtf8());
    // A connected unit can still be listed in another state, such as offline, for a moment. The
    // condition runs adb anew at each try. The tab is the separator of the short list.
    QTRY_VERIFY_WITH_TIMEOUT(adb({"devices"}).out.contains((serial + "\tdevice").toUtf8()), 15000);
}

void TestEmuUnit::cleanup()
{
    // Without an address this drops all network devices. The server lives on into the next test
    // and would otherwise still hold this unit's serial.
    adb({"disconnect"});
    if (unit) {
        unit->kill();
        unit->waitForFinished();
    }
    unit.reset();
    // Last, because it deletes the folder the unit was working in.
    state.reset();
}

void TestEmuUnit::devicesListsTheBanner()
{
    const QByteArray list = adb({"devices", "-l"}).out;
    const QByteArray line =
        serial.toUtf8().leftJustified(22, ' ') + " device product:demo model:Demo_Unit device:demo transport_id:";
    QVERIFY2(list.contains(line), list.constData());
    QVERIFY(list.startsWith("List of devices attached\n"));
    QVERIFY(list.endsWith("\n\n"));
}

// The rows expect output and error text apart, so they also check that the unit sends the two
// streams separately together with the exit code.
void TestEmuUnit::shellExitCodes_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // The unit was started with the model Demo_Unit; the property shows a blank where the device
    // list shows the underscore.
    QTest::newRow("getprop key") << QStringList{"getprop", "ro.product.model"} << 0 << "Demo Unit\n"
                                 << "";
    QTest::newRow("echo") << QStringList{"echo", "a", "b"} << 0 << "a b\n"
                          << "";
    QTest::newRow("exit code") << QStringList{"exit", "3"} << 3 << ""
                               << "";
    // 127 is the exit code with which a shell reports a command it cannot find.
    QTest::newRow("unknown program") << QStringList{"nosuch"} << 127 << ""
                                     << "/system/bin/sh: nosuch: inaccessible or not found\n";
    QTest::newRow("other interface") << QStringList{"ip", "-f", "inet", "addr", "show", "eth0"} << 1 << ""
                                     << "Device \"eth0\" does not exist.\n";
    // The words are joined and split again by the unit's shell: quotes are consumed.
    QTest::newRow("re-split") << QStringList{"echo", "\"x  y\"", "z"} << 0 << "x  y z\n"
                              << "";
}

void TestEmuUnit::shellExitCodes()
{
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Result result = adb(QStringList{"-s", serial, "shell"} + command);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(result.out), out);
    QCOMPARE(QString::fromUtf8(result.err), err);

    // The address query and both forms of logcat.
    if (QTest::currentDataTag() == QByteArray("getprop key")) {
        // These checks do not depend on the row's data, so they are tied to one row to run once.
        const Result ip = adb({"-s", serial, "shell", "ip", "-f", "inet", "addr", "show", "wlan0"});
        QCOMPARE(ip.exitCode, 0);
        QVERIFY2(ip.out.contains(("    inet " + wlan + "/8 ").toUtf8()), ip.out.constData());
        // With -d logcat prints what it has and ends, so adb() can wait for it.
        const Result dump = adb({"-s", serial, "logcat", "-d", "-b", "all"});
        QCOMPARE(dump.exitCode, 0);
        QVERIFY(dump.out.startsWith("--------- beginning of main\n"));
        QProcess live;
        live.start("/usr/bin/adb", {"-s", serial, "logcat"});
        // The live form goes on printing until it is ended.
        QByteArray seen;
        // The condition is evaluated many times and each read empties the buffer, so the text is
        // added up in seen. A match split over two reads is still found, and a further evaluation
        // after success stays true.
        QTRY_VERIFY_WITH_TIMEOUT((seen += live.readAllStandardOutput()).contains("frame sent"), 10000);
        // Still running after the text came, so this was the live form and not a dump that ended.
        QCOMPARE(live.state(), QProcess::Running);
        live.kill();
        live.waitForFinished();
    }
}

void TestEmuUnit::pushFiveMegabytes()
{
    // 5,242,880 bytes, far more than one 64 KiB chunk of adb's sync protocol holds, so the unit
    // has to put many chunks together in the right order.
    QByteArray data(5 * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated. The values
    // cover the whole byte range, including zeros and line breaks.
    QRandomGenerator random(7);
    for (int i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(random.bounded(256));
    }
    const QString local = state->path() + "/big.bin";
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    // Closed before the push, since bytes still in the buffer would be missing from what adb
    // reads.
    file.close();
    const Result result = adb({"-s", serial, "push", local, "/sdcard/Download/big.bin"});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains("1 file pushed, 0 skipped."), result.out.constData());
    // The unit keeps a device path under its files folder: /sdcard/Download/big.bin becomes
    // files/sdcard/Download/big.bin.
    QFile pushed(folder() + "/files/sdcard/Download/big.bin");
    QVERIFY(pushed.open(QIODevice::ReadOnly));
    QVERIFY(pushed.readAll() == data);
    // Into a folder: the file keeps its name.
    QCOMPARE(adb({"-s", serial, "push", local, "/data/local/tmp/"}).exitCode, 0);
    QCOMPARE(QFileInfo(folder() + "/files/data/local/tmp/big.bin").size(), qint64(data.size()));
}

void TestEmuUnit::pushRefused()
{
    // The unit is already running here, so it must look at faults.json when the push comes, not
    // only when it starts.
    setFaults({{"push", true}});
    const QString local = state->path() + "/small.txt";
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("small");
    file.close();
    const Result result = adb({"-s", serial, "push", local, "/sdcard/small.txt"});
    QCOMPARE(result.exitCode, 1);
    // The streams are joined so that the check does not depend on which of them adb writes this
    // message to.
    const QByteArray all = result.out + result.err;
    QVERIFY2(all.contains("adb: error: failed to copy '" + local.toUtf8() +
                          "' to '/sdcard/small.txt': remote couldn't create file: Read-only file system"),
             all.constData());
    // A refused push must not leave an empty or partial file behind.
    QVERIFY(!QFile::exists(folder() + "/files/sdcard/small.txt"));
}

void TestEmuUnit::install_data()
{
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    QTest::newRow("success") << QJsonObject{} << 0 << "Success";
    // The fault's value is the reason the unit reports; it comes back between the brackets after
    // Failure.
    QTest::newRow("failure") << QJsonObject{{"install", "INSTALL_FAILED_VERSION_DOWNGRADE"}} << 1
                             << "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]";
}

void TestEmuUnit::install()
{
    QFETCH(QJsonObject, faults);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    setFaults(faults);
    const QString apk = state->path() + "/app.apk";
    QFile file(apk);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The unit stores the package without reading it as one, so plain filler bytes will do.
    file.write(QByteArray(300000, 'a'));
    file.close();
    const Result result = adb({"-s", serial, "install", "-r", apk});
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2((result.out + result.err).contains(text.toUtf8()), (result.out + result.err).constData());
    // The unit chooses the stored name, so the folder is listed instead of expecting app.apk. A
    // folder that does not exist gives an empty list, which fits the failure row.
    const QStringList packages = QDir(folder() + "/packages").entryList({"*.apk"}, QDir::Files);
    QCOMPARE(packages.size(), exitCode == 0 ? 1 : 0);
    if (exitCode == 0) {
        // first() needs an element; the count of 1 was checked just above.
        QCOMPARE(QFileInfo(folder() + "/packages/" + packages.first()).size(), qint64(300000));
    }
}

// The path tested is device socket, unit, adb server, computer. The mapping is made first, because
// it is what gives the unit a port to accept the device's side on.
void TestEmuUnit::reverseCarriesBytesBothWays()
{
    QTcpServer computer;
    QVERIFY(computer.listen(QHostAddress::LocalHost, 0));
    const QString target = "tcp:" + QString::number(computer.serverPort());
    QCOMPARE(adb({"-s", serial, "reverse", "localabstract:pixtun", target}).exitCode, 0);
    const Result list = adb({"-s", serial, "reverse", "--list"});
    QVERIFY2(list.out.contains(("localabstract:pixtun " + target + "\n").toUtf8()), list.out.constData());

    // The unit's side of the abstract socket: the port the glasses would read.
    QFile mapping(folder() + "/reverse/pixtun");
    QVERIFY(mapping.open(QIODevice::ReadOnly));
    // Skips the first four characters and reads the rest as the port: "tcp:40123" gives 40123.
    // Anything that is not a number gives 0, and the connection below then fails.
    const quint16 devicePort = static_cast<quint16>(mapping.readAll().mid(4).toUInt());
    QTcpSocket device;
    device.connectToHost(QHostAddress::LocalHost, devicePort);
    QVERIFY(device.waitForConnected(5000));
    // The connection made on the unit's side must show up as a new one from adb on the computer's
    // side.
    QVERIFY(computer.waitForNewConnection(10000));
    QTcpSocket *host = computer.nextPendingConnection();
    const QByteArray big(3 * 1024 * 1024, 'v');
    // write() only fills the buffer; the 3,145,728 bytes leave while the wait below runs the event
    // loop.
    device.write(big);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += host->readAll()).size() >= big.size(), 20000);
    QVERIFY(received == big);
    host->write("control");
    // 7 is the length of "control". Waiting for the full count keeps readAll() from taking just a
    // part.
    QTRY_VERIFY_WITH_TIMEOUT(device.bytesAvailable() >= 7, 10000);
    QCOMPARE(device.readAll(), QByteArray("control"));
    device.close();
    // Closing one end must travel through the tunnel and close the other.
    QTRY_COMPARE_WITH_TIMEOUT(host->state(), QAbstractSocket::UnconnectedState, 10000);

    QCOMPARE(adb({"-s", serial, "reverse", "--remove", "localabstract:pixtun"}).exitCode, 0);
    // The second removal fails, which shows that the first one really took the mapping away.
    const Result again = adb({"-s", serial, "reverse", "--remove", "localabstract:pixtun"});
    QCOMPARE(again.exitCode, 1);
    QCOMPARE(again.err.trimmed(), QByteArray("adb: error: listener 'localabstract:pixtun' not found"));
    QCOMPARE(adb({"-s", serial, "reverse", "--remove-all"}).exitCode, 0);
}

// The type of the fault's value picks the kind of refusal: true closes the stream without a word,
// a string is sent back as the message.
void TestEmuUnit::reverseRefused_data()
{
    QTest::addColumn<QJsonValue>("fault");
    QTest::addColumn<QString>("text");
    QTest::newRow("closed") << QJsonValue(true) << "adb: error: closed";
    QTest::newRow("with a message") << QJsonValue("no room") << "adb: error: no room";
}

void TestEmuUnit::reverseRefused()
{
    QFETCH(QJsonValue, fault);
    QFETCH(QString, text);
    setFaults({{"reverse", fault}});
    // Nothing has to listen on this port: the mapping is refused before anything could connect.
    const Result result = adb({"-s", serial, "reverse", "localabstract:pixtun", "tcp:27183"});
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(QString::fromUtf8(result.err).trimmed(), text);
}

// The opposite of reverse: adb listens on the computer, and the unit opens the connection to the
// glasses for each client.
void TestEmuUnit::forwardCarriesBytesBothWays()
{
    // The glasses' side in forward mode: a listener whose port is in abstract/pixtun.
    QTcpServer glasses;
    QVERIFY(glasses.listen(QHostAddress::LocalHost, 0));
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const Result forward = adb({"-s", serial, "forward", "tcp:" + QString::number(port), "localabstract:pixtun"});
    QCOMPARE(forward.exitCode, 0);
    QCOMPARE(forward.out.trimmed(), QByteArray::number(port));

    // Nothing listens on the unit yet: accepted by adb, then closed.
    QTcpSocket early;
    early.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(early.waitForConnected(5000));
    QTRY_COMPARE_WITH_TIMEOUT(early.state(), QAbstractSocket::UnconnectedState, 10000);

    QDir().mkpath(folder() + "/abstract");
    QFile file(folder() + "/abstract/pixtun");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written after the forward was made and after one connection failed. The same forward works
    // below, so the unit must look the port up per connection.
    file.write(QByteArray::number(glasses.serverPort()));
    file.close();
    QTcpSocket computer;
    computer.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(computer.waitForConnected(5000));
    QVERIFY(glasses.waitForNewConnection(10000));
    QTcpSocket *device = glasses.nextPendingConnection();
    // Built from two parts because a literal that starts with a zero byte would be taken as an
    // empty string. The zero and the four letters make the 5 bytes awaited below.
    device->write(QByteArray(1, '\0') + "info");
    QTRY_VERIFY_WITH_TIMEOUT(computer.bytesAvailable() >= 5, 10000);
    QCOMPARE(computer.readAll(), QByteArray(1, '\0') + "info");
    computer.write("touch");
    QTRY_VERIFY_WITH_TIMEOUT(device->bytesAvailable() >= 5, 10000);
    QCOMPARE(device->readAll(), QByteArray("touch"));
    // The listener belongs to the adb server, which outlives this test's unit.
    QCOMPARE(adb({"-s", serial, "forward", "--remove", "tcp:" + QString::number(port)}).exitCode, 0);
}

// The application's server start, through reverse: the glasses run with the options as a
// device shell leaves them, connect twice, and end when the shell command is killed.
void TestEmuUnit::serverStartStreamsThroughReverse()
{
    // Must be in place before the shell command starts the glasses. The name and both sizes come
    // back in the first 68 bytes of the video connection.
    QFile glassesSettings(folder() + "/glasses.json");
    QVERIFY(glassesSettings.open(QIODevice::WriteOnly));
    glassesSettings.write(R"({"name": "Emu_Glasses", "width": 320, "height": 240})");
    glassesSettings.close();
    const QString package = state->path() + "/server.apk";
    QFile file(package);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("package");
    file.close();
    // The content is not a real package: the file just has to lie where CLASSPATH points.
    QCOMPARE(adb({"-s", serial, "push", package, "/data/local/tmp/TeskraViewServer.apk"}).exitCode, 0);
    QTcpServer computer;
    QVERIFY(computer.listen(QHostAddress::LocalHost, 0));
    // Needed before the server start, since the glasses connect through this mapping as soon as
    // they run.
    QCOMPARE(adb({"-s", serial, "reverse", "localabstract:pixtun", "tcp:" + QString::number(computer.serverPort())})
                 .exitCode,
             0);

    // JSON inside one more pair of double quotes. For a shell the inner quotes close and reopen
    // the quoting, so names and values stand outside it and the blanks and line breaks inside. The
    // text therefore stays one word and loses its quotes: "maxFps": "30" becomes maxFps: 30.
    const QString options =
        "\"{\n    \"maxFps\": \"30\",\n    \"maxSize\": \"320\",\n    \"tunnelForward\": false\n}\n\"";
    QProcess shell;
    shell.start("/usr/bin/adb",
                {"-s", serial, "shell", "CLASSPATH=/data/local/tmp/TeskraViewServer.apk", "app_process", "/",
                 "com.tolvane.pixtun.Server", options});
    QVERIFY(computer.waitForNewConnection(15000));
    QTcpSocket *video = computer.nextPendingConnection();
    // The second connection may have come together with the first, and waitForNewConnection()
    // would then wait for yet another. Hence the look at the pending ones first.
    QTRY_VERIFY_WITH_TIMEOUT(computer.hasPendingConnections() || computer.waitForNewConnection(100), 10000);
    QTcpSocket *control = computer.nextPendingConnection();
    QVERIFY(control);
    // 68 bytes are read as the header; the further 12 show that the stream goes on behind it.
    QTRY_VERIFY_WITH_TIMEOUT(video->bytesAvailable() >= 68 + 12, 15000);
    const QByteArray info = video->read(68);
    // constData() is read up to the first zero byte, which cuts the padding off the name.
    QCOMPARE(QByteArray(info.constData()), QByteArray("Emu_Glasses"));
    // High byte first: 320 arrives as 1 and 64, that is 1 * 256 + 64. The casts matter for bytes
    // above 127: the 240 of the height would be negative as a signed char.
    QCOMPARE((uchar(info[64]) << 8) | uchar(info[65]), 320);
    QCOMPARE((uchar(info[66]) << 8) | uchar(info[67]), 240);
    // The options as the unit's shell left them: inner double quotes consumed.
    QFile received(folder() + "/options.txt");
    QTRY_VERIFY_WITH_TIMEOUT(received.exists(), 5000);
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.readAll(), QByteArray("{\n    maxFps: 30,\n    maxSize: 320,\n    tunnelForward: false\n}\n"));

    QFile pidFile(folder() + "/glasses.pid");
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const QByteArray pid = pidFile.readAll().trimmed();
    // Linux has this folder only while the process exists, so the glasses are known to run before
    // the shell is killed.
    QVERIFY(QFile::exists("/proc/" + pid));
    // Ends the adb client alone. The unit must notice the closed shell, end the glasses and remove
    // their pid file, which also closes the video connection.
    shell.kill();
    shell.waitForFinished();
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(folder() + "/glasses.pid"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(video->state(), QAbstractSocket::UnconnectedState, 10000);
}

void TestEmuUnit::tcpipThenConnectToTheNewAddress()
{
    const Result tcpip = adb({"-s", serial, "tcpip", "5555"});
    QCOMPARE(tcpip.exitCode, 0);
    QCOMPARE(tcpip.out, QByteArray("restarting in TCP mode port: 5555\n"));
    const QString address = wlan + ":5555";
    // Tried again until the unit listens on its new address. Once connected, adb answers "already
    // connected to", which contains the same text, so a repeated call still passes.
    QTRY_VERIFY_WITH_TIMEOUT(adb({"connect", address}).out.contains("connected to " + address.toUtf8()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(adb({"devices"}).out.contains((address + "\tdevice").toUtf8()), 15000);
    // One argument here, two words for the unit's shell; echo joins them again with a single
    // blank.
    const Result echo = adb({"-s", address, "shell", "echo", "over wifi"});
    QCOMPARE(echo.out, QByteArray("over wifi\n"));
    QCOMPARE(adb({"disconnect", address}).out.trimmed(), ("disconnected " + address).toUtf8());
    QVERIFY(!adb({"devices"}).out.contains(address.toUtf8()));
}

// The unit goes away under a running shell: adb ends it with exit code 0.
void TestEmuUnit::lostTransportEndsTheShell()
{
    QProcess live;
    live.start("/usr/bin/adb", {"-s", serial, "logcat"});
    // Output proves that the shell is up; killing the unit earlier would test a failed start
    // instead.
    QTRY_VERIFY_WITH_TIMEOUT(live.bytesAvailable() > 0, 10000);
    unit->kill();
    unit->waitForFinished();
    QVERIFY(live.waitForFinished(15000));
    QCOMPARE(live.exitStatus(), QProcess::NormalExit);
    // The exit code alone therefore does not tell a lost unit from a command that ended normally.
    QCOMPARE(live.exitCode(), 0);
}

TESKRA_TEST_MAIN(TestEmuUnit)
#include "tst_emuunit.moc"
