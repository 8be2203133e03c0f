#include "app/config.h"
#include "common/processwindows.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "devicewindow/wallwindow.h"
#include "ui/commandline.h"
#include "ui/commandlinelauncher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
QString exampleKeyMap()
{
    return TestEnvironment::sourceDir() + "/resources/share/keymap/tap-grid.json";
}

// The fixture's real-adb mode (a private server port, emulated units), for as long as it lives.
struct RealAdb {
    QByteArray previous = qgetenv("TESKRA_TEST_ADB");
    RealAdb() { qputenv("TESKRA_TEST_ADB", "real"); }
    ~RealAdb() { previous.isNull() ? qunsetenv("TESKRA_TEST_ADB") : qputenv("TESKRA_TEST_ADB", previous); }
};

// A loopback address that hears nothing: a listener that never accepts, its accept queue
// filled, so that the kernel drops every further SYN (as a host that drops packets does).
class SilentAddress
{
public:
    SilentAddress()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            return;
        }
        port = ntohs(address.sin_port);
        // The first connections fill the queue; the last ones wait unanswered.
        for (int i = 0; i < 3; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
            fillers.push_back(std::move(socket));
        }
        QTest::qWait(300);
    }
    ~SilentAddress()
    {
        fillers.clear();
        if (listener >= 0) {
            ::close(listener);
        }
    }
    SilentAddress(const SilentAddress &) = delete;
    SilentAddress &operator=(const SilentAddress &) = delete;

    QString address() const { return port ? QString("127.0.0.1:%1").arg(port) : QString(); }
    // Whether a new connection to it is answered within `ms` (it must not be).
    bool answers(int ms) const
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(ms);
    }

private:
    int listener = -1;
    quint16 port = 0;
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
};

// The processes running "adb ... connect ADDRESS" (the simulated adb, or the real adb's
// client), by their command lines.
QStringList adbConnectsTo(const QString &address)
{
    QStringList found;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        QFile file("/proc/" + entry + "/cmdline");
        if (!isPid || !file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> words = file.readAll().split('\0');
        if (words.contains("connect") && words.contains(address.toUtf8())) {
            found << entry;
        }
    }
    return found;
}

// What a launched application printed so far, read as it comes.
struct Output {
    QProcess *process = nullptr;
    QString out;
    QString err;
    void read()
    {
        out += QString::fromLocal8Bit(process->readAllStandardOutput());
        err += QString::fromLocal8Bit(process->readAllStandardError());
    }
    bool waitFor(const QString &text, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        for (read(); !(out + err).contains(text) && clock.elapsed() < ms; read()) {
            QTest::qWait(50);
        }
        return (out + err).contains(text);
    }
};

// Waits for the one shown window of the process whose title contains `title`, the same
// window for settleMs: a window that is going (a dialog hidden just before a box with the
// same title shows) may still be mapped for a moment.
ProcessWindows::Window waitForWindow(const ProcessWindows &windows, const QString &title, int ms, int settleMs = 300)
{
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer seen;
    unsigned long candidate = 0;
    do {
        QList<ProcessWindows::Window> matching;
        for (const ProcessWindows::Window &window : windows.shown()) {
            if (window.title.contains(title)) {
                matching << window;
            }
        }
        if (matching.size() != 1) {
            candidate = 0;
        } else if (matching.first().id != candidate) {
            candidate = matching.first().id;
            seen.start();
        } else if (seen.elapsed() >= settleMs) {
            return matching.first();
        }
        QTest::qWait(50);
    } while (clock.elapsed() < ms);
    return ProcessWindows::Window();
}
} // namespace

// The command line: what each option does to the unit's connection, the texts and exit
// code of bad values, and a launch that hands its unit to a running instance.
class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void optionsBecomeConnectionParameters_data();
    void optionsBecomeConnectionParameters();
    void badValuesEndWithExitCode2_data();
    void badValuesEndWithExitCode2();
    void helpAndVersionNeedNoDisplay();
    void requestRoundTripAndForgeries();
    void wallOptionShowsTheWall();
    void serialGoesToTheRunningInstance();
    void connectWithNoAdbServerRunning();
    void windowlessRunTellsItsOutcome_data();
    void windowlessRunTellsItsOutcome();
    void connectToSilentAddressGivesUp_data();
    void connectToSilentAddressGivesUp();
    void cleanup();

private:
    QProcess *launch(const QStringList &arguments, const QProcessEnvironment &env);
    QList<QProcess *> processes;
    QString executable;
    QTemporaryDir folders; // for the record rows
};

void TestCommandLine::initTestCase()
{
    executable = TestEnvironment::buildDir() + "/teskra-view";
    QVERIFY(QFileInfo(executable).isExecutable());
    QVERIFY(QDir(folders.path()).mkdir("read-only"));
    QVERIFY(QFile::setPermissions(folders.path() + "/read-only", QFile::ReadOwner | QFile::ExeOwner));
}

// Returns as soon as the start is requested; callers wait for the start or the end themselves, and
// a program that cannot be started shows up as a failed wait. The test object is the parent and
// deletes the process, so callers must not.
QProcess *TestCommandLine::launch(const QStringList &arguments, const QProcessEnvironment &env)
{
    auto *process = new QProcess(this);
    process->setProcessEnvironment(env);
    process->start(executable, arguments);
    processes << process;
    return process;
}

void TestCommandLine::optionsBecomeConnectionParameters_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("connect");
    QTest::addColumn<QVariantMap>("expected"); // DeviceParams fields that differ from the device list's

    QTest::newRow("serial only") << QStringList{"--serial", "ABC123"} << "ABC123"
                                 << "" << QVariantMap();
    // Without --bit-rate, a network unit gets 4000000 instead of the 8000000 used for --serial.
    QTest::newRow("connect, default port") << QStringList{"--connect", "192.168.1.20"} << "192.168.1.20"
                                           << "192.168.1.20" << QVariantMap{{"bitRate", 4000000}};
    // Port 5555 is dropped from the serial but stays in the connect address as typed; a different
    // port, as in the next row, stays in both.
    QTest::newRow("connect, port 5555") << QStringList{"--connect", "192.168.1.20:5555"} << "192.168.1.20"
                                        << "192.168.1.20:5555" << QVariantMap{{"bitRate", 4000000}};
    QTest::newRow("connect, other port") << QStringList{"--connect", "glasses.lan:5556"} << "glasses.lan:5556"
                                         << "glasses.lan:5556" << QVariantMap{{"bitRate", 4000000}};
    // M is a decimal million: 2.5M gives 2.5 * 1000000 = 2500000.
    QTest::newRow("quality") << QStringList{"--serial",   "ABC123", "--max-size", "720",
                                            "--bit-rate", "2.5M",   "--max-fps",  "30"}
                             << "ABC123"
                             << "" << QVariantMap{{"maxSize", 720}, {"bitRate", 2500000}, {"maxFps", 30}};
    // A given bit rate wins over the lower network default. 8000000 equals the fallback in the
    // comparison, so it is not listed here, while a size of 0 must be, because a missing maxSize
    // is compared with 1080.
    QTest::newRow("own size, plain bit rate over the network")
        << QStringList{"--connect", "10.0.0.5", "--max-size", "0", "--bit-rate", "8000000"} << "10.0.0.5"
        << "10.0.0.5" << QVariantMap{{"maxSize", 0}};
    QTest::newRow("switches") << QStringList{"--serial", "S", "--show-touches", "--turn-screen-off", "--no-control"}
                              << "S"
                              << ""
                              << QVariantMap{{"showTouches", true}, {"screenOffOnStart", true}, {"control", false}};
    QTest::newRow("record mkv") << QStringList{"--serial", "S", "--record", "/tmp/out.mkv"} << "S"
                                << "" << QVariantMap{{"recordFile", "/tmp/out.mkv"}};
    // keyMap is a flag of this table only: it says whether keyMapText must be non-empty, not what
    // it contains.
    QTest::newRow("key map") << QStringList{"--serial", "S", "--key-map", exampleKeyMap()} << "S"
                             << "" << QVariantMap{{"keyMap", true}};
}

void TestCommandLine::optionsBecomeConnectionParameters()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, serial);
    QFETCH(QString, connect);
    QFETCH(QVariantMap, expected);
    CommandLine::Options options;
    QString message;
    QCOMPARE(CommandLine::parse(QStringList{"teskra-view"} + arguments, &options, &message), CommandLine::Run);
    QCOMPARE(options.serial, serial);
    QCOMPARE(options.connectAddress, connect);

    const Device::DeviceParams params = CommandLineLauncher::paramsFor(options);
    QCOMPARE(params.serial, serial);
    QCOMPARE(int(params.mirroring.maxSize), expected.value("maxSize", 1080).toInt());
    QCOMPARE(params.mirroring.bitRate, expected.value("bitRate", 8000000).toUInt());
    QCOMPARE(int(params.mirroring.maxFps), expected.value("maxFps", 60).toInt());
    QCOMPARE(params.mirroring.showTouches, expected.value("showTouches", false).toBool());
    QCOMPARE(params.mirroring.screenOffOnStart, expected.value("screenOffOnStart", false).toBool());
    QCOMPARE(params.control, expected.value("control", true).toBool());
    QCOMPARE(params.recordFile, expected.value("recordFile").toString());
    QCOMPARE(!params.keyMapText.isEmpty(), expected.value("keyMap", false).toBool());
    QCOMPARE(params.tunnelPort, quint16(27183));
    QVERIFY(params.preferReverse && params.showVideo);
}

void TestCommandLine::badValuesEndWithExitCode2_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "Unknown option 'frobnicate'.";
    QTest::newRow("missing value") << QStringList{"--serial"} << "Missing value after '--serial'.";
    QTest::newRow("stray argument") << QStringList{"ABC123"} << "Unexpected argument: ABC123";
    QTest::newRow("both units") << QStringList{"--serial", "A", "--connect", "1.2.3.4"}
                                << "Give either --serial or --connect, not both.";
    QTest::newRow("bad address") << QStringList{"--connect", "1.2.3.4:99999"}
                                 << "--connect: \"1.2.3.4:99999\" is not HOST or HOST:PORT.";
    QTest::newRow("bit rate too high")
        << QStringList{"--serial", "A", "--bit-rate", "40M"}
        << "--bit-rate: \"40M\" is not a bit rate from 1M to 32M (for example 8M or 8000000).";
    QTest::newRow("bit rate words")
        << QStringList{"--serial", "A", "--bit-rate", "fast"}
        << "--bit-rate: \"fast\" is not a bit rate from 1M to 32M (for example 8M or 8000000).";
    QTest::newRow("max size")
        << QStringList{"--serial", "A", "--max-size", "12"}
        << "--max-size: \"12\" is not 0 (the unit's own size) or a number of pixels from 64 to 8192.";
    QTest::newRow("max fps") << QStringList{"--serial", "A", "--max-fps", "0"}
                             << "--max-fps: \"0\" is not a number from 1 to 120.";
    QTest::newRow("record avi") << QStringList{"--serial", "A", "--record", "out.avi"}
                                << "--record: \"out.avi\" must end in .mp4 or .mkv.";
    QTest::newRow("record into a missing folder") << QStringList{"--serial", "A", "--record", "/nonexistent/dir/x.mp4"}
                                                  << "--record: the folder \"/nonexistent/dir\" does not exist.";
    QTest::newRow("record below a file") << QStringList{"--serial", "A", "--record", "/dev/null/x.mkv"}
                                         << "--record: \"/dev/null\" is not a folder.";
    const QString readOnly = folders.path() + "/read-only";
    QTest::newRow("record into a read-only folder") << QStringList{"--serial", "A", "--record", readOnly + "/x.mp4"}
                                                    << "--record: the folder \"" + readOnly + "\" is not writable.";
    QTest::newRow("key map missing") << QStringList{"--serial", "A", "--key-map", "/nonexistent/map.json"}
                                     << "--key-map: Key map /nonexistent/map.json: the file does not exist";
    QTest::newRow("option twice") << QStringList{"--serial", "A", "--serial", "B"}
                                  << "The option --serial is given more than once.";
    QTest::newRow("unit option without unit")
        << QStringList{"--fullscreen"} << "--fullscreen applies to a unit: give --serial or --connect as well.";
}

void TestCommandLine::badValuesEndWithExitCode2()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    if (arguments.filter("/read-only/").size() == 1 && ::geteuid() == 0) {
        QSKIP("root may write into any folder");
    }
    CommandLine::Options options;
    QString problem;
    QCOMPARE(CommandLine::parse(QStringList{"teskra-view"} + arguments, &options, &problem), CommandLine::Error);
    QCOMPARE(problem, message);

    // The program itself, without a display: the message on the standard error, exit 2.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    QProcess *process = launch(arguments, env);
    QVERIFY(process->waitForFinished(10000));
    QCOMPARE(process->exitCode(), 2);
    QCOMPARE(QString::fromLocal8Bit(process->readAllStandardError()).section('\n', 0, 0), "teskra-view: " + message);
}

void TestCommandLine::helpAndVersionNeedNoDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess *help = launch({"--help"}, env);
    QVERIFY(help->waitForFinished(10000));
    QCOMPARE(help->exitCode(), 0);
    const QString text = QString::fromLocal8Bit(help->readAllStandardOutput());
    for (const char *option :
         {"--serial", "--connect", "--no-main-window", "--record", "--fullscreen", "--max-size", "--bit-rate",
          "--max-fps", "--key-map", "--no-control", "--show-touches", "--turn-screen-off", "--wall", "--version"}) {
        QVERIFY2(text.contains(option), option);
    }
    // The exit codes, for scripts.
    for (const char *code : {"Exit status:", "  0  success", "  1  with --no-main-window: the unit could not be opened",
                             "  2  a bad command line"}) {
        QVERIFY2(text.contains(code), qPrintable(text));
    }
    QProcess *version = launch({"--version"}, env);
    QVERIFY(version->waitForFinished(10000));
    QCOMPARE(QString::fromLocal8Bit(version->readAllStandardOutput()),
             QString("Teskra View %1\n").arg(QString(TESKRA_VERSION).section(QLatin1Char('.'), 0, 2)));

    // Without a display and with nothing to print, the program says why it cannot start.
    QProcess *plain = launch({"--serial", "A"}, env);
    QVERIFY(plain->waitForFinished(10000));
    QCOMPARE(plain->exitCode(), 1);
    QVERIFY(QString::fromLocal8Bit(plain->readAllStandardError()).contains("needs a graphical display"));
}

void TestCommandLine::requestRoundTripAndForgeries()
{
    CommandLine::Options options;
    QString message;
    QCOMPARE(CommandLine::parse({"teskra-view", "--connect", "10.0.0.5:5556", "--fullscreen", "--bit-rate", "3M",
                                 "--max-size", "0", "--key-map", exampleKeyMap(), "--no-control", "--turn-screen-off",
                                 "--wall"},
                                &options, &message),
             CommandLine::Run);
    CommandLine::Options back;
    QVERIFY(CommandLine::fromRequest(CommandLine::toRequest(options), &back));
    QCOMPARE(CommandLine::toRequest(back), CommandLine::toRequest(options));
    QCOMPARE(back.serial, QString("10.0.0.5:5556"));
    QVERIFY(back.fullscreen && back.noControl && !back.keyMapText.isEmpty() && back.wall);
    const Device::DeviceParams params = CommandLineLauncher::paramsFor(back);
    QCOMPARE(params.mirroring.bitRate, 3000000u);
    QCOMPARE(params.mirroring.maxSize, 0);
    QVERIFY(params.mirroring.screenOffOnStart && !params.mirroring.showTouches);

    // A plain second launch's line feed, other JSON, and out-of-range values are no request.
    QVERIFY(!CommandLine::fromRequest("\n", &back));
    QVERIFY(!CommandLine::fromRequest("{\"serial\": \"A\"}", &back));
    for (const char *forged : {"\"bitRate\": 1e12", "\"maxSize\": 12", "\"maxFps\": 2.5", "\"showTouches\": \"yes\"",
                               "\"renderEveryFrame\": true"}) {
        const QByteArray request = QByteArray("{\"kind\": \"teskra-view-open\", \"serial\": \"A\", ") + forged + "}";
        QVERIFY2(!CommandLine::fromRequest(request, &back), forged);
    }
    QVERIFY(!CommandLine::fromRequest("{\"kind\": \"teskra-view-open\", \"serial\": \"\"}", &back));
}

void TestCommandLine::serialGoesToTheRunningInstance()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
    SimulatedAdb sim;
    sim.install();
    sim.addUsbUnit("ABC123", "Demo_Unit", QJsonObject{{"name", "Demo_Unit"}});
    // Copied after sim.install(), so that anything it changes in this process's environment
    // reaches both launches.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess *first = launch({}, env);
    QVERIFY(first->waitForStarted(5000));
    // It runs: it lists the devices.
    QTRY_VERIFY_WITH_TIMEOUT(!sim.invocationsWith({"devices", "-l"}).isEmpty(), 10000);

    QProcess *second = launch({"--serial", "ABC123", "--max-size", "480"}, env);
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(QString::fromLocal8Bit(second->readAllStandardError()).contains("the request was handed to it"));
    // The running instance opens the unit with the launch's options.
    QTRY_VERIFY_WITH_TIMEOUT(!sim.invocationsWith({"-s", "ABC123", "app_process"}).isEmpty(), 15000);
    // The wait above guarantees a non-empty list, which first() needs. The options travel in the
    // last argument of that call; had --max-size been lost in the handover, 480 would not appear
    // there.
    QVERIFY(sim.invocationsWith({"-s", "ABC123", "app_process"}).first().last().contains("\"maxSize\": \"480\""));
    // The second launch has ended by now, while the first must outlive the handover and still end
    // when asked to.
    QCOMPARE(first->state(), QProcess::Running);
    first->terminate();
    QVERIFY(first->waitForFinished(10000));
}

// --connect when no adb server runs yet: the launch's "connect" and the main window's first
// device-list read both need the server, and of two adb commands that start it at once one
// fails ("could not install *smartsocket* listener"). Through Debian's adb on a private
// server port, against an emulated unit; every launch starts from a stopped server.
void TestCommandLine::connectWithNoAdbServerRunning()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
    if (!QFileInfo("/usr/bin/adb").isExecutable()) {
        QSKIP("needs Debian's adb in /usr/bin");
    }
    // The fixture's real-adb mode: a private server port, emulated units. Set for as long
    // as the fixture lives.
    RealAdb realAdb;
    SimulatedAdb sim;
    sim.install();
    const QString serial = sim.addUsbUnit("COLD1", "Demo_Unit", QJsonObject{{"name", "Demo_Unit"}});
    QVERIFY2(!serial.isEmpty(), "the emulated unit did not start");
    const quint16 serverPort = static_cast<quint16>(qEnvironmentVariableIntValue("ANDROID_ADB_SERVER_PORT"));
    QVERIFY(serverPort != 0 && serverPort != 5037);
    auto serverRuns = [serverPort]() {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, serverPort);
        return probe.waitForConnected(1000);
    };
    auto glassesPid = [&sim]() {
        QFile file(sim.unitFolder("COLD1") + "/glasses.pid");
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");

    const int launches = 8;
    int opened = 0;
    QStringList failures;
    for (int i = 0; i < launches; ++i) {
        sim.killServer();
        QTRY_VERIFY_WITH_TIMEOUT(!serverRuns(), 10000);
        QProcess *app = launch({"--connect", serial}, env);
        QVERIFY(app->waitForStarted(5000));
        // Open: the unit's server has started on the glasses.
        QElapsedTimer clock;
        clock.start();
        while (!SimulatedAdb::processAlive(glassesPid()) && app->state() == QProcess::Running &&
               clock.elapsed() < 30000) {
            QTest::qWait(100);
        }
        if (SimulatedAdb::processAlive(glassesPid())) {
            ++opened;
        } else {
            // What the launch told the user (the failure box's text is logged as well).
            const QStringList said =
                QString::fromLocal8Bit(app->readAllStandardError()).split('\n', Qt::SkipEmptyParts).filter("Could not");
            failures << QString("%1 (%2)").arg(i + 1).arg(said.isEmpty() ? "nothing said" : said.join(" / "));
        }
        app->terminate();
        QVERIFY(app->waitForFinished(10000));
        // The glasses end with their adb transport.
        sim.killServer();
        const qint64 pid = glassesPid();
        QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(pid), 10000);
    }
    qInfo("--connect with no adb server running: %d of %d launches opened the unit", opened, launches);
    QVERIFY2(opened == launches, qPrintable("not opened at launch " + failures.join(", ")));
}

// A run without the main window ends by itself once its windows are closed (the title
// bar's close button, also on the boxes), with the exit code of its outcome; it prints where
// a recording went on the standard output and a failure on the standard error, one line
// each, and the log names the end in words.
void TestCommandLine::windowlessRunTellsItsOutcome_data()
{
    QTest::addColumn<QStringList>("arguments"); // %1: a file in a temporary folder
    // The windows closed in turn: each once the output holds the text before the bar (if any)
    // and a window whose title holds the text after it is shown.
    QTest::addColumn<QStringList>("closes");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<QStringList>("errorLines"); // present on the standard error, in this order

    QTest::newRow("unit not there") << QStringList{"--serial", "NOSUCHUNIT"}
                                    << QStringList{"teskra-view: Could not|Teskra View"} << 1 << ""
                                    << QStringList{"Connection to NOSUCHUNIT ends: the connection could not start: ",
                                                   "teskra-view: Could not connect to NOSUCHUNIT. "};
    QTest::newRow("address refused")
        << QStringList{"--connect", "192.168.1.99"} << QStringList{"teskra-view: Could not|Teskra View"} << 1 << ""
        << QStringList{"teskra-view: Could not connect to 192.168.1.99: failed to connect to '192.168.1.99:5555': "
                       "Connection refused Check the address, that the glasses are on the same network"};
    QTest::newRow("recording saved") << QStringList{"--serial", "ABC123", "--record", "%1"}
                                     << QStringList{"|ABC123", "Recording saved|Teskra View"} << 0
                                     << "Recording saved: %1\n"
                                     << QStringList{"Connection to ABC123 ends: the window was closed\n"};
}

void TestCommandLine::windowlessRunTellsItsOutcome()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, closes);
    QFETCH(int, exitCode);
    QFETCH(QString, standardOutput);
    QFETCH(QStringList, errorLines);
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
    QTemporaryDir out;
    const QString file = out.filePath("run.mp4");
    arguments.replaceInStrings("%1", file);
    standardOutput.replace("%1", file);
    SimulatedAdb sim;
    sim.install();
    sim.addUsbUnit("ABC123", "Demo_Unit", QJsonObject{{"name", "Demo_Unit"}});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("QT_LOGGING_RULES");
    Output output;
    output.process = launch(QStringList{"--no-main-window"} + arguments, env);
    QVERIFY(output.process->waitForStarted(5000));
    ProcessWindows windows(output.process->processId());
    QVERIFY(windows.isOpen());

    for (const QString &step : closes) {
        const QString text = step.section('|', 0, 0);
        const QString title = step.section('|', 1);
        QVERIFY2(text.isEmpty() || output.waitFor(text, 20000), qPrintable("not told \"" + text + "\": " + output.err));
        const ProcessWindows::Window window = waitForWindow(windows, title, 20000);
        QVERIFY2(window.id, qPrintable("no window \"" + title + "\" among " + windows.describe()));
        if (arguments.contains("--record") && title != "Teskra View") {
            // Closed once the recording holds pictures: a recording stopped before its first
            // picture leaves nothing to save.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 0, 10000);
        }
        windows.close(window);
    }
    const bool ended = output.process->waitForFinished(10000);
    output.read();
    QVERIFY2(ended, qPrintable("still running with " + windows.describe() + "; said: " + output.err));
    QCOMPARE(output.process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(output.process->exitCode(), exitCode);
    QCOMPARE(output.out, standardOutput);
    int from = 0;
    for (const QString &line : errorLines) {
        const int at = output.err.indexOf(line, from);
        QVERIFY2(at >= 0, qPrintable("no \"" + line + "\" in: " + output.err));
        from = at + line.size();
    }
    // Reasons in words, not enum names.
    QVERIFY2(!output.err.contains(QRegularExpression("ends: End[A-Z]")), qPrintable(output.err));
    if (exitCode == 0) {
        QVERIFY(QFileInfo(file).size() > 0);
    }
}

// --connect to an address that drops every packet: adb would wait for the system's TCP
// time-out (134 s). The launch shows that it connects, gives up after its bound
// (TESKRA_CONNECT_GIVE_UP_MS, shortened here) with what to check, or ends at once on
// Cancel; either way the adb command is gone. Through the simulated adb (a connect that
// hangs) and Debian's adb against a loopback listener that never answers.
void TestCommandLine::connectToSilentAddressGivesUp_data()
{
    QTest::addColumn<bool>("realAdb");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("simulated adb, gives up") << false << false;
    QTest::newRow("simulated adb, cancelled") << false << true;
    QTest::newRow("real adb, gives up") << true << false;
    QTest::newRow("real adb, cancelled") << true << true;
}

void TestCommandLine::connectToSilentAddressGivesUp()
{
    QFETCH(bool, realAdb);
    QFETCH(bool, cancel);
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
    if (realAdb && !QFileInfo("/usr/bin/adb").isExecutable()) {
        QSKIP("needs Debian's adb in /usr/bin");
    }
    std::unique_ptr<RealAdb> realMode(realAdb ? new RealAdb : nullptr);
    SimulatedAdb sim;
    sim.install();
    SilentAddress silent;
    QString address = "10.20.30.40:5556";
    if (realAdb) {
        address = silent.address();
        QVERIFY(!address.isEmpty());
        QVERIFY2(!silent.answers(500), "the listener answers");
    } else {
        sim.setFaults(QJsonObject{{"connect", "timeout"}, {"hang", QJsonObject{{"connect", 134000}}}});
    }
    const int giveUpMs = 3000;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("TESKRA_CONNECT_GIVE_UP_MS", QString::number(giveUpMs));
    QElapsedTimer clock;
    clock.start();
    Output output;
    output.process = launch({"--no-main-window", "--connect", address}, env);
    QVERIFY(output.process->waitForStarted(5000));
    ProcessWindows windows(output.process->processId());
    QVERIFY(windows.isOpen());

    // While adb connects, a window says so.
    const ProcessWindows::Window dialog = waitForWindow(windows, "Teskra View", giveUpMs - 1000, 100);
    QVERIFY2(dialog.id, qPrintable("nothing shown while connecting: " + windows.describe()));
    QTRY_VERIFY_WITH_TIMEOUT(!adbConnectsTo(address).isEmpty(), 2000);
    output.read();
    QVERIFY2(!output.err.contains("teskra-view:"), qPrintable(output.err));

    if (cancel) {
        windows.close(dialog);
        const bool ended = output.process->waitForFinished(5000);
        output.read();
        QVERIFY2(ended, qPrintable("still running with " + windows.describe()));
        QCOMPARE(output.process->exitCode(), 1);
        QVERIFY2(output.err.contains("teskra-view: Connecting to " + address + " was cancelled.\n"),
                 qPrintable(output.err));
        QVERIFY2(clock.elapsed() < giveUpMs, qPrintable(QString("ended after %1 ms").arg(clock.elapsed())));
    } else {
        const QString told = "teskra-view: Could not connect to " + address + ": no answer within 3 seconds.";
        QVERIFY2(output.waitFor(told, giveUpMs + 5000), qPrintable(output.err));
        const qint64 tookMs = clock.elapsed();
        qInfo("--connect to a silent address: the failure was told after %lld ms", tookMs);
        QVERIFY2(tookMs >= giveUpMs && tookMs < giveUpMs + 3000, qPrintable(QString("after %1 ms").arg(tookMs)));
        const QString line = output.err.section(told, 1).section('\n', 0, 0);
        for (const char *advice : {"Check the address", "on the same network", "network debugging is on"}) {
            QVERIFY2(line.contains(advice), qPrintable(line));
        }
        QVERIFY2(adbConnectsTo(address).isEmpty(), "adb connect runs on");
        const ProcessWindows::Window box = waitForWindow(windows, "Teskra View", 5000);
        QVERIFY2(box.id && box.id != dialog.id, qPrintable("no failure box: " + windows.describe()));
        windows.close(box);
        QVERIFY2(output.process->waitForFinished(5000), qPrintable("still running with " + windows.describe()));
        QCOMPARE(output.process->exitCode(), 1);
    }
    QVERIFY2(adbConnectsTo(address).isEmpty(), "adb connect runs on");
}

// A launch that a failed check left running would take the next test's launches over
// (the single instance).
void TestCommandLine::cleanup()
{
    for (QProcess *process : processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

void TestCommandLine::wallOptionShowsTheWall()
{
    CommandLine::Options options;
    QString message;
    QCOMPARE(CommandLine::parse({"teskra-view", "--wall"}, &options, &message), CommandLine::Run);
    QVERIFY(options.wall && !options.opensUnit());
    QVERIFY(!WallWindow::current());
    CommandLineLauncher launcher(nullptr);
    launcher.open(options);
    QPointer<WallWindow> wall = WallWindow::current();
    QVERIFY(wall && wall->isVisible());
    wall->close();
    QTRY_VERIFY(!wall);
}

// The Q_OBJECT class is declared in this .cpp, so moc's output has to be included after it;
// without that the meta-object code is missing at link time.
TESKRA_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
