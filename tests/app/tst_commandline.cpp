#include "app/config.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "ui/commandline.h"
#include "ui/commandlinelauncher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>

namespace {
QString exampleKeyMap()
{
    return TestEnvironment::sourceDir() + "/resources/share/keymap/tap-grid.json";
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
    void serialGoesToTheRunningInstance();
    void connectWithNoAdbServerRunning();
    void cleanupTestCase();

private:
    QProcess *launch(const QStringList &arguments, const QProcessEnvironment &env);
    QList<QProcess *> processes;
    QString executable;
};

void TestCommandLine::initTestCase()
{
    executable = TestEnvironment::buildDir() + "/teskra-view";
    QVERIFY(QFileInfo(executable).isExecutable());
}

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
    QTest::newRow("connect, default port") << QStringList{"--connect", "192.168.1.20"} << "192.168.1.20"
                                           << "192.168.1.20" << QVariantMap{{"bitRate", 4000000}};
    QTest::newRow("connect, port 5555") << QStringList{"--connect", "192.168.1.20:5555"} << "192.168.1.20"
                                        << "192.168.1.20:5555" << QVariantMap{{"bitRate", 4000000}};
    QTest::newRow("connect, other port") << QStringList{"--connect", "glasses.lan:5556"} << "glasses.lan:5556"
                                         << "glasses.lan:5556" << QVariantMap{{"bitRate", 4000000}};
    QTest::newRow("quality") << QStringList{"--serial",   "ABC123", "--max-size", "720",
                                            "--bit-rate", "2.5M",   "--max-fps",  "30"}
                             << "ABC123"
                             << "" << QVariantMap{{"maxSize", 720}, {"bitRate", 2500000}, {"maxFps", 30}};
    QTest::newRow("own size, plain bit rate over the network")
        << QStringList{"--connect", "10.0.0.5", "--max-size", "0", "--bit-rate", "8000000"} << "10.0.0.5"
        << "10.0.0.5" << QVariantMap{{"maxSize", 0}};
    QTest::newRow("switches") << QStringList{"--serial", "S", "--show-touches", "--turn-screen-off", "--no-control"}
                              << "S"
                              << ""
                              << QVariantMap{{"showTouches", true}, {"screenOffOnStart", true}, {"control", false}};
    QTest::newRow("record mkv") << QStringList{"--serial", "S", "--record", "/tmp/out.mkv"} << "S"
                                << "" << QVariantMap{{"recordFile", "/tmp/out.mkv"}};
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
          "--max-fps", "--key-map", "--no-control", "--show-touches", "--turn-screen-off", "--version"}) {
        QVERIFY2(text.contains(option), option);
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
                                 "--max-size", "0", "--key-map", exampleKeyMap(), "--no-control", "--turn-screen-off"},
                                &options, &message),
             CommandLine::Run);
    CommandLine::Options back;
    QVERIFY(CommandLine::fromRequest(CommandLine::toRequest(options), &back));
    QCOMPARE(CommandLine::toRequest(back), CommandLine::toRequest(options));
    QCOMPARE(back.serial, QString("10.0.0.5:5556"));
    QVERIFY(back.fullscreen && back.noControl && !back.keyMapText.isEmpty());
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
    QVERIFY(sim.invocationsWith({"-s", "ABC123", "app_process"}).first().last().contains("\"maxSize\": \"480\""));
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
    struct RealAdb {
        QByteArray previous = qgetenv("TESKRA_TEST_ADB");
        RealAdb() { qputenv("TESKRA_TEST_ADB", "real"); }
        ~RealAdb() { previous.isNull() ? qunsetenv("TESKRA_TEST_ADB") : qputenv("TESKRA_TEST_ADB", previous); }
    } realAdb;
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

void TestCommandLine::cleanupTestCase()
{
    for (QProcess *process : processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

TESKRA_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
