#include "common/connectiontest.h"
#include "common/messageboxwatcher.h"
#include "common/picturewait.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "ui/mainwindow.h"
#include "video/qyuvopenglwidget.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopedPointer>

#include <algorithm>
#include <memory>

// Connections that only the real adb shows faults in: two network units on one host, forward
// mode opened again and again, and a unit behind a slow link. Runs against the simulated adb
// too.
class TestNetworkUnits : public ConnectionTest
{
    Q_OBJECT

private slots:
    void twoUnitsOnOneHostOpenAtOnce();
    void forwardModeOpensEveryTime();
    void slowLinkOpensEveryTime();
    void networkUnitsComeBackAfterAdbRestart();
    void endMessageNamesTheCause_data();
    void endMessageNamesTheCause();

private:
    // A helper program that prints "listening on HOST:PORT" once it listens; it ends with the
    // returned handle. *address is that HOST:PORT, empty when it did not start.
    using OwnedProcess = std::unique_ptr<QProcess, void (*)(QProcess *)>;
    static OwnedProcess startListening(const QString &program, const QStringList &args, QString *address);
    static QString randomLoopbackHost();
    QPushButton *viewButton(const QString &identifier) const;
    static QString pictureSize(Device *device, int timeoutMs = 15000);
    // Connects the address through Devices -> Connect over Network.
    void connectOverNetwork(const QString &address);
    // Whether a fresh "adb devices" lists every one of the serials as ready.
    bool adbLists(const QStringList &serials) const;

    void closeConnections() override;
    QPointer<MainWindow> mainWindow;
};

QPushButton *TestNetworkUnits::viewButton(const QString &identifier) const
{
    for (QPushButton *button : mainWindow->findChildren<QPushButton *>(identifier)) {
        if (button->text() == "VIEW") {
            return button;
        }
    }
    return nullptr;
}

// The size of the first picture the device's window shows ("640x480"), or what the wait saw
// instead of one.
QString TestNetworkUnits::pictureSize(Device *device, int timeoutMs)
{
    const PictureWait wait = waitForPicture(device, timeoutMs);
    if (!wait) {
        return wait.seen;
    }
    const QSize size = wait.window->findChild<QYUVOpenGLWidget *>("videoWidget")->frameSize();
    return QString("%1x%2").arg(size.width()).arg(size.height());
}

void TestNetworkUnits::connectOverNetwork(const QString &address)
{
    // The address dialog opens without an event loop of its own: it is answered from the loop.
    QTimer::singleShot(100, this, [address]() {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<QInputDialog *>(widget)) {
                dialog->setTextValue(address);
                dialog->accept();
            }
        }
    });
    for (QAction *action : mainWindow->findChildren<QAction *>()) {
        if (action->objectName() == "actionConnect_over_Network") {
            action->trigger();
        }
    }
}

bool TestNetworkUnits::adbLists(const QStringList &serials) const
{
    QProcess adb;
    adb.start(sim->adbPath(), {"devices"});
    if (!adb.waitForFinished(10000)) {
        adb.kill();
        adb.waitForFinished(1000);
        return false;
    }
    const QString listed = QString::fromUtf8(adb.readAllStandardOutput());
    return std::all_of(serials.begin(), serials.end(),
                       [&listed](const QString &serial) { return listed.contains(serial + "\tdevice"); });
}

void TestNetworkUnits::closeConnections()
{
    delete mainWindow.data();
    ConnectionTest::closeConnections();
}

void TestNetworkUnits::twoUnitsOnOneHostOpenAtOnce()
{
    // The same host, two ports: only the whole HOST:PORT tells them apart.
    const QString first =
        sim->addNetworkUnit("127.0.0.5:5555", "First_Unit", {{"name", "First_Unit"}, {"width", 640}, {"height", 480}});
    const QString second = sim->addNetworkUnit("127.0.0.5:5556", "Second_Unit",
                                               {{"name", "Second_Unit"}, {"width", 800}, {"height", 600}});
    QCOMPARE(first.section(':', 0, 0), second.section(':', 0, 0));
    QVERIFY(first != second);

    mainWindow = new MainWindow;
    mainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    mainWindow->show();
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(first) && viewButton(second), 5000);
    // Both rows show the bare address.
    for (const QString &serial : {first, second}) {
        auto *label = viewButton(serial)->parentWidget()->findChild<QLabel *>("deviceIdentifier");
        QCOMPARE(label->text(), "IP Address: " + serial.section(':', 0, 0));
    }

    QTest::mouseClick(viewButton(first), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow->devices().device(first), 5000);
    QCOMPARE(pictureSize(mainWindow->devices().device(first)), QString("640x480"));
    QTest::mouseClick(viewButton(second), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow->devices().device(second), 5000);
    QCOMPARE(pictureSize(mainWindow->devices().device(second)), QString("800x600"));

    // Both are open at once, each with its own unit's picture and name.
    Device *one = mainWindow->devices().device(first);
    Device *two = mainWindow->devices().device(second);
    QVERIFY(one && two);
    QCOMPARE(DeviceSession::windowOf(one)->windowTitle(), "First_Unit: " + first);
    QCOMPARE(DeviceSession::windowOf(two)->windowTitle(), "Second_Unit: " + second);
    QCOMPARE(DeviceSession::windowOf(one)->findChild<QYUVOpenGLWidget *>("videoWidget")->frameSize(), QSize(640, 480));
    QVERIFY(SimulatedAdb::processAlive(sim->glassesPid(first)));
    QVERIFY(SimulatedAdb::processAlive(sim->glassesPid(second)));
    mainWindow->devices().closeAllDevices();
}

// Each opening in forward mode shows the picture: the device-side server accepts the video
// connection first and the control connection second, whichever reaches it first.
// TESKRA_TEST_FORWARD_ORDER picks the glasses' forwardOrder (scripts/forward-openings
// counts the openings of every order this way); the glasses' default otherwise.
void TestNetworkUnits::forwardModeOpensEveryTime()
{
    QJsonObject glasses{{"name", "Demo_Unit"}, {"width", 640}, {"height", 480}};
    const QString order = qEnvironmentVariable("TESKRA_TEST_FORWARD_ORDER");
    if (!order.isEmpty()) {
        glasses.insert("forwardOrder", order);
    }
    const QString serial = sim->addUsbUnit("ABC123", "Demo_Unit", glasses);
    const int openings = 20;
    int shown = 0;
    QStringList failures;
    for (int i = 0; i < openings; ++i) {
        Device::DeviceParams params;
        params.serial = serial;
        params.mirroring.maxSize = 640;
        params.preferReverse = false;
        QVERIFY(registry->connectDevice(params));
        QPointer<Device> device = registry->device(serial);
        const PictureWait wait = waitForPicture(device, 20000);
        if (wait) {
            ++shown;
        } else {
            failures << QString("%1 (%2)").arg(i + 1).arg(wait.seen);
        }
        registry->closeAllDevices();
        QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 5000);
        const qint64 pid = sim->glassesPid(serial);
        QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(pid), 5000);
    }
    qInfo("forward mode, order %s: %d of %d openings showed the picture",
          qUtf8Printable(order.isEmpty() ? "default" : order), shown, openings);
    QVERIFY2(shown == openings, qPrintable("no picture at opening " + failures.join(", ")));
}

TestNetworkUnits::OwnedProcess TestNetworkUnits::startListening(const QString &program, const QStringList &args,
                                                                QString *address)
{
    OwnedProcess process(new QProcess, [](QProcess *p) {
        p->kill();
        p->waitForFinished(5000);
        delete p;
    });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, args);
    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    while (!line.contains('\n') && clock.elapsed() < 10000 && process->state() != QProcess::NotRunning) {
        process->waitForReadyRead(100);
        line += process->readAllStandardOutput();
    }
    *address = QString::fromUtf8(line).section("listening on ", 1).trimmed();
    return process;
}

QString TestNetworkUnits::randomLoopbackHost()
{
    // Never 127.0.0.1, whose ports 5555 and up the adb server adopts as emulators.
    QRandomGenerator *random = QRandomGenerator::global();
    return QString("127.%1.%2.%3")
        .arg(random->bounded(1, 255))
        .arg(random->bounded(0, 256))
        .arg(random->bounded(2, 255));
}

// A unit behind a slow network link opens every time: 100 +- 80 ms each way, and for one
// chunk in 20 a hold of 500 ms, as a lost segment sent again costs. Through the real adb the link lies
// between adb's server and the emulated unit (adb connects to the relay), so that every adb
// command, the tunnel and both connections cross it; with the simulated adb it lies between
// the glasses and the application's listener (reverse mode), which is where the connections
// and the information block travel. TESKRA_TEST_SLOW_LINK="DELAY:JITTER:CHANCE:HOLD" plays
// another link.
void TestNetworkUnits::slowLinkOpensEveryTime()
{
    QStringList link = qEnvironmentVariable("TESKRA_TEST_SLOW_LINK", "100:80:0.05:500").split(':');
    QCOMPARE(link.size(), 4);
    const QString relayProgram = TestEnvironment::buildDir() + "/tools/slowlink/teskra-slow-link";
    const QStringList linkArgs{"--delay", link[0], "--jitter", link[1], "--hold-chance", link[2], "--hold", link[3]};
    const QJsonObject glasses{{"name", "Slow_Unit"}, {"width", 640}, {"height", 480}};

    QString serial;
    QString unitFolder;
    OwnedProcess unit(nullptr, [](QProcess *) {});
    OwnedProcess relay(nullptr, [](QProcess *) {});
    if (SimulatedAdb::isReal()) {
        QString unitAddress;
        unit = startListening(
            TestEnvironment::buildDir() + "/tools/emuunit/teskra-emu-unit",
            {"--state", sim->state(), "--listen", randomLoopbackHost() + ":0", "--model", "Slow_Unit"}, &unitAddress);
        QVERIFY2(!unitAddress.isEmpty(), "the emulated unit did not start");
        relay = startListening(relayProgram,
                               QStringList{"--listen", randomLoopbackHost() + ":0", "--target", unitAddress} + linkArgs,
                               &serial);
        QVERIFY2(!serial.isEmpty(), "the relay did not start");
        // The unit keeps its folder under its own address; adb knows it by the relay's.
        unitFolder = "devices/" + unitAddress;
        sim->writeStateJson(unitFolder + "/glasses.json", glasses);
        QProcess adb;
        adb.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        QByteArray devices;
        adb.start("/usr/bin/adb", {"connect", serial});
        QVERIFY(adb.waitForFinished(30000));
        while (!devices.contains((serial + "\tdevice").toUtf8()) && clock.elapsed() < 30000) {
            QTest::qWait(200);
            adb.start("/usr/bin/adb", {"devices"});
            QVERIFY(adb.waitForFinished(30000));
            devices = adb.readAll();
        }
        QVERIFY2(devices.contains((serial + "\tdevice").toUtf8()), devices.constData());
    } else {
        serial = sim->addUsbUnit("SLOW1", "Slow_Unit", glasses);
        unitFolder = "devices/" + serial;
        QString relayAddress;
        relay = startListening(relayProgram,
                               QStringList{"--listen", "127.0.0.1:0", "--target",
                                           "127.0.0.1:" + QString::number(Device::DeviceParams().tunnelPort)} +
                                   linkArgs,
                               &relayAddress);
        QVERIFY2(!relayAddress.isEmpty(), "the relay did not start");
        QJsonObject throughRelay = glasses;
        throughRelay.insert("connect", relayAddress.section(':', -1).toInt());
        sim->setGlasses(serial, throughRelay);
    }

    MessageBoxWatcher boxes;
    const int openings = 20;
    int shown = 0;
    QStringList failures;
    for (int i = 0; i < openings; ++i) {
        Device::DeviceParams params;
        params.serial = serial;
        params.mirroring.maxSize = 640;
        QVERIFY(registry->connectDevice(params));
        QPointer<Device> device = registry->device(serial);
        const int boxesBefore = boxes.texts.size();
        const PictureWait wait = waitForPicture(device, 60000);
        if (wait) {
            ++shown;
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(boxes.texts.size() > boxesBefore || device.isNull(), 30000);
            failures << QString("%1 (%2; %3)").arg(i + 1).arg(wait.seen, boxes.texts.value(boxesBefore, "no message"));
        }
        registry->closeAllDevices();
        QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 5000);
        QFile pidFile(sim->state() + '/' + unitFolder + "/glasses.pid");
        const qint64 pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
        QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(pid), 10000);
    }
    qInfo("slow link %s: %d of %d openings showed the picture", qUtf8Printable(link.join(':')), shown, openings);
    QVERIFY2(shown == openings, qPrintable("no picture at opening " + failures.join(", ")));
}

// adb's server restarts (adb kill-server) under two open network units that this session
// connected: their connections end telling adb's end, both units are listed again within
// 15 s without the user doing anything, and their windows open again.
void TestNetworkUnits::networkUnitsComeBackAfterAdbRestart()
{
    const QString first =
        sim->addNetworkUnit("127.0.0.6:5555", "First_Unit", {{"name", "First_Unit"}, {"width", 640}, {"height", 480}});
    const QString second = sim->addNetworkUnit("127.0.0.6:5556", "Second_Unit",
                                               {{"name", "Second_Unit"}, {"width", 640}, {"height", 480}});
    // The application connects them itself, as the user does.
    for (const QString &serial : {first, second}) {
        QCOMPARE(QProcess::execute(sim->adbPath(), {"disconnect", serial}), 0);
    }
    mainWindow = new MainWindow;
    mainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow));
    for (const QString &serial : {first, second}) {
        connectOverNetwork(serial);
        QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 10000);
    }
    QList<QPointer<Device>> open;
    QMap<QString, Device::EndReason> ends;
    for (const QString &serial : {first, second}) {
        QTest::mouseClick(viewButton(serial), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow->devices().device(serial), 5000);
        Device *device = mainWindow->devices().device(serial);
        connect(device, &Device::connectionEnded, this,
                [&ends](const QString &ended, Device::EndReason reason) { ends.insert(ended, reason); });
        QCOMPARE(pictureSize(device), QString("640x480"));
        open << device;
    }

    MessageBoxWatcher boxes;
    QElapsedTimer clock;
    clock.start();
    sim->killServer();
    // Both connections end by themselves (and ask adb, which starts it again).
    QTRY_VERIFY_WITH_TIMEOUT(open.at(0).isNull() && open.at(1).isNull(), 10000);
    QCOMPARE(ends.value(first), Device::EndAdbStopped);
    QCOMPARE(ends.value(second), Device::EndAdbStopped);
    while (!adbLists({first, second}) && clock.elapsed() < 15000) {
        QTest::qWait(200);
    }
    const qint64 backMs = clock.elapsed();
    qInfo("adb kill-server to both network units listed again: %lld ms", backMs);
    QVERIFY2(backMs < 15000, "the network units were not connected again within 15 s");
    // The main window shows them again as well, and their windows open again.
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(first) && viewButton(second), 5000);
    for (const QString &serial : {first, second}) {
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow->devices().device(serial), 5000);
        QCOMPARE(pictureSize(mainWindow->devices().device(serial)), QString("640x480"));
    }
}

// The box of a connection to a network unit that ended by itself names what ended it;
// only adb's own end is told as adb's.
void TestNetworkUnits::endMessageNamesTheCause_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QJsonObject>("glasses"); // over the unit's settings
    QTest::addColumn<QString>("text");        // what the box says after its headline

    QTest::newRow("adb stopped") << "kill-server" << QJsonObject() << "adb stopped (restarted).";
    QTest::newRow("unit unplugged") << "unplug" << QJsonObject() << "The server on the glasses stopped";
    QTest::newRow("the glasses' server ended")
        << "" << QJsonObject{{"stopAfter", 30}}
        << "The server on the glasses stopped: it ended with exit code 0 without an error message.";
    QTest::newRow("the glasses close the control connection")
        << "" << QJsonObject{{"closeControlAfterMs", 1500}} << "The glasses closed the control connection.";
    QTest::newRow("network timeout while connecting")
        << "" << QJsonObject{{"infoBytes", 30}}
        << "The device information did not arrive within 3 s; the network link may be slow.";
}

void TestNetworkUnits::endMessageNamesTheCause()
{
    QFETCH(QString, cause);
    QFETCH(QJsonObject, glasses);
    QFETCH(QString, text);

    QJsonObject settings{{"name", "Net_Unit"}, {"width", 640}, {"height", 480}};
    for (auto it = glasses.begin(); it != glasses.end(); ++it) {
        settings.insert(it.key(), it.value());
    }
    const QString serial = sim->addNetworkUnit("127.0.0.7:5555", "Net_Unit", settings);
    MessageBoxWatcher boxes;
    Device::DeviceParams params;
    params.serial = serial;
    params.mirroring.maxSize = 640;
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    if (!cause.isEmpty()) {
        QCOMPARE(pictureSize(device), QString("640x480"));
        if (cause == "kill-server") {
            sim->killServer();
        } else {
            // The unit leaves the network: adb drops its connection (the real adb's fixture
            // does this too, after ending the emulated unit).
            if (!SimulatedAdb::isReal()) {
                QCOMPARE(QProcess::execute(sim->adbPath(), {"disconnect", serial}), 0);
            }
            sim->removeUnit("127.0.0.7:5555");
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 5000);
    const QString said = boxes.texts.first();
    qInfo("%s: %s", QTest::currentDataTag(), qUtf8Printable(said));
    QVERIFY2(said.contains(text), qPrintable(said));
    QCOMPARE(said.contains("adb stopped"), cause == "kill-server");
    QVERIFY2(cause == "kill-server" || !said.contains("The glasses closed") || text.contains("The glasses closed"),
             qPrintable(said));
}

TESKRA_TEST_MAIN(TestNetworkUnits)
#include "tst_networkunits.moc"
