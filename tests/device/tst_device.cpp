#include "app/config.h"
#include "common/expectedoptions.h"
#include "common/messageboxwatcher.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"
#include "testpicture.h"
#include "ui/mainwindow.h"
#include "video/qyuvopenglwidget.h"

#include <QImageReader>
#include <QAction>
#include <QGroupBox>
#include <QJsonObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTcpServer>

namespace {
const QString serial = "ABC123";

// What the view's shader makes of one flat colour area of the test picture.
QColor expectedAreaColour(int area)
{
    const TestPicture::Yuv yuv = TestPicture::areaColours[area];
    const double y = yuv.y / 255.0;
    const double u = yuv.u / 255.0 - 0.5;
    const double v = yuv.v / 255.0 - 0.5;
    auto channel = [](double value) { return qBound(0, qRound(value * 255.0), 255); };
    return QColor(channel(y + 1.13983 * v), channel(y - 0.39465 * u - 0.58060 * v), channel(y + 2.03211 * u));
}

bool closeTo(const QColor &a, const QColor &b, int tolerance = 14)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
           && qAbs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &c)
{
    return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}
} // namespace

// Whole connections through the real main window, the simulated adb and simulated glasses.
class TestDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void viewMirrorsAndTearsDown_data();
    void viewMirrorsAndTearsDown();
    void optionsArgumentIsExact();
    void startFailures_data();
    void startFailures();
    void unitThatNeverAnswersInForwardMode();
    void lateConnectionAfterAcceptTimeoutSucceeds();
    void unitEndingMidStreamFreesTheSerial();
    void closingTheProgressDialogEndsAFailedConnection();
    void screenshot();
    void screenshotIntoUnwritableFolder();
    void screenshotBeforeFirstPicture();
    void viewTwiceOpensOneWindow();
    void registryRefusals();
    void registryLimitIsSeventeen();
    void stopAllDevices();
    void closeWarning();
    void restartForRecording();

private:
    MainWindow *openMainWindow();
    QPushButton *viewButton(const QString &identifier);
    Device *waitForDevice(DeviceManage &registry, const QString &serial);
    bool waitForPicture(Device *device, int timeoutMs = 15000);
    void checkPictureColours(VideoForm *form);

    QScopedPointer<SimulatedAdb> sim;
    QPointer<MainWindow> mainWindow;
};

void TestDevice::initTestCase()
{
    initTeskraResources();
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
}

void TestDevice::init()
{
    QSettings().clear();
    sim.reset(new SimulatedAdb);
    sim->install();
    sim->addUsbUnit(serial, "Demo_Unit", {{"name", "Demo_Unit"}, {"width", 1280}, {"height", 720}});
}

void TestDevice::cleanup()
{
    QList<qint64> pids;
    for (const QFileInfo &unit : QDir(sim->state() + "/devices").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        pids << sim->glassesPid(unit.fileName());
    }
    if (mainWindow) {
        mainWindow->devices().closeAllDevices();
        delete mainWindow.data();
    }
    sim->killServer();
    // Nothing that a connection started outlives it.
    for (qint64 pid : pids) {
        QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(pid), 5000);
    }
    sim.reset();
    QTest::qWait(50);
}

MainWindow *TestDevice::openMainWindow()
{
    mainWindow = new MainWindow;
    mainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    mainWindow->show();
    return mainWindow;
}

QPushButton *TestDevice::viewButton(const QString &identifier)
{
    for (QPushButton *button : mainWindow->findChildren<QPushButton *>(identifier)) {
        if (button->text() == "VIEW") {
            return button;
        }
    }
    return nullptr;
}

Device *TestDevice::waitForDevice(DeviceManage &registry, const QString &unit)
{
    QElapsedTimer timer;
    timer.start();
    while (!registry.device(unit) && timer.elapsed() < 5000) {
        QTest::qWait(20);
    }
    return registry.device(unit);
}

bool TestDevice::waitForPicture(Device *device, int timeoutMs)
{
    QPointer<Device> guard = device;
    QElapsedTimer timer;
    timer.start();
    while (guard && timer.elapsed() < timeoutMs) {
        VideoForm *form = guard->window();
        auto *video = form ? form->findChild<QYUVOpenGLWidget *>("videoWidget") : nullptr;
        if (form && form->isVisible() && video && video->isVisible() && video->frameSize().isValid()) {
            QTest::qWait(200); // a few more pictures, so that the view shows a settled one
            return guard;
        }
        QTest::qWait(20);
    }
    return false;
}

void TestDevice::checkPictureColours(VideoForm *form)
{
    auto *video = form->findChild<QYUVOpenGLWidget *>("videoWidget");
    QVERIFY(video);
    const QImage image = video->grabFramebuffer();
    QVERIFY(!image.isNull());
    const QSize frame = video->frameSize();
    for (int area = 0; area < 4; ++area) {
        const QPoint centre = TestPicture::areaRect(frame, area).center();
        const QPoint at(centre.x() * image.width() / frame.width(), centre.y() * image.height() / frame.height());
        const QColor drawn = image.pixelColor(at);
        const QColor expected = expectedAreaColour(area);
        QVERIFY2(closeTo(drawn, expected),
                 qPrintable(QString("area %1: drawn %2, expected %3").arg(area).arg(describe(drawn), describe(expected))));
    }
}

void TestDevice::viewMirrorsAndTearsDown_data()
{
    QTest::addColumn<bool>("preferReverse");
    QTest::addColumn<bool>("reverseFails");
    QTest::addColumn<QStringList>("tunnelRemoval");
    QTest::addColumn<bool>("forwardOption");
    QTest::newRow("reverse") << true << false << QStringList{"reverse", "--remove", "localabstract:pixtun"} << false;
    QTest::newRow("forward") << false << false << QStringList{"forward", "--remove", "tcp:27183"} << true;
    QTest::newRow("reverse fails, forward instead")
        << true << true << QStringList{"forward", "--remove", "tcp:27183"} << true;
}

void TestDevice::viewMirrorsAndTearsDown()
{
    QFETCH(bool, preferReverse);
    QFETCH(bool, reverseFails);
    QFETCH(QStringList, tunnelRemoval);
    QFETCH(bool, forwardOption);
    if (reverseFails) {
        sim->setFaults({{"reverse", true}});
    }
    openMainWindow();
    QPointer<Device> device;
    if (preferReverse) {
        QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 5000);
        QTest::mouseClick(viewButton(serial), Qt::LeftButton);
        device = waitForDevice(mainWindow->devices(), serial);
        QVERIFY(device);
        QVERIFY(device->connectingDialog()->isVisible());
        QCOMPARE(device->connectingDialog()->labelText(), QString("Connecting to stream..."));
    } else {
        Device::DeviceParams params;
        params.serial = serial;
        params.maxSize = 1080;
        params.preferReverse = false;
        QVERIFY(mainWindow->devices().connectDevice(params));
        device = mainWindow->devices().device(serial);
    }

    QVERIFY(waitForPicture(device));
    VideoForm *form = device->window();
    QCOMPARE(form->windowTitle(), QString("Demo_Unit: ABC123"));
    QVERIFY(!device->connectingDialog()->isVisible());
    checkPictureColours(form);

    const QString options = sim->invocationsWith({"app_process"}).last().last();
    QCOMPARE(options.contains("\"tunnelForward\": true"), forwardOption);
    const qint64 pid = sim->glassesPid(serial);
    QVERIFY(SimulatedAdb::processAlive(pid));

    QSignalSpy disconnected(device.data(), &Device::deviceDisconnect);
    form->close();
    QTRY_VERIFY(device.isNull());
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(disconnected.first().first().toString(), serial);
    QVERIFY(!mainWindow->devices().hasDevices());
    QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(pid), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!sim->invocationsWith(tunnelRemoval).isEmpty(), 5000);

    // The unit can be opened again at once.
    if (preferReverse) {
        QTest::mouseClick(viewButton(serial), Qt::LeftButton);
        device = waitForDevice(mainWindow->devices(), serial);
        QVERIFY(waitForPicture(device));
    }
}

void TestDevice::optionsArgumentIsExact()
{
    openMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 5000);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    QVERIFY(waitForPicture(waitForDevice(mainWindow->devices(), serial)));
    const QList<QStringList> starts = sim->invocationsWith({"app_process"});
    QCOMPARE(starts.size(), 1);
    const QStringList expected{"-s", serial, "shell", "CLASSPATH=/data/local/tmp/TeskraViewServer.apk",
                               "app_process", "/", "com.tolvane.pixtun.Server",
                               deviceListOptions()};
    QCOMPARE(starts.first(), expected);
    // The push came first, with the package named by the environment.
    const QList<QStringList> pushes = sim->invocationsWith({"push"});
    QCOMPARE(pushes.size(), 1);
    QCOMPARE(pushes.first(), (QStringList{"-s", serial, "push", sim->state() + "/TeskraViewServer.apk",
                                          "/data/local/tmp/TeskraViewServer.apk"}));
}

void TestDevice::startFailures_data()
{
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<bool>("takePort");
    QTest::addColumn<QString>("message");
    QTest::newRow("push fails") << QJsonObject{{"push", true}} << false << "adb push failed";
    QTest::newRow("forward fails after reverse") << QJsonObject{{"reverse", true}, {"forward", true}} << false
                                                 << "adb forward failed";
    QTest::newRow("port taken") << QJsonObject{} << true << "Could not listen on port 27183";
    QTest::newRow("server ends at once") << QJsonObject{{"server", true}} << false << "";
}

void TestDevice::startFailures()
{
    QFETCH(QJsonObject, faults);
    QFETCH(bool, takePort);
    QFETCH(QString, message);
    sim->setFaults(faults);
    QTcpServer blocker;
    if (takePort) {
        QVERIFY(blocker.listen(QHostAddress::LocalHost, 27183));
    }
    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = serial;
    if (!message.isEmpty()) {
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    }
    if (faults.contains("reverse")) {
        QTest::ignoreMessage(QtCriticalMsg, "adb reverse failed");
    }
    QVERIFY(registry.connectDevice(params));
    QPointer<Device> device = registry.device(serial);
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 5000);
    QVERIFY(!registry.hasDevices());
    QCOMPARE(sim->invocationsWith({"app_process"}).isEmpty(), !faults.contains("server"));
    if (takePort) {
        QTRY_VERIFY_WITH_TIMEOUT(!sim->invocationsWith({"reverse", "--remove", "localabstract:pixtun"}).isEmpty(), 5000);
    }
}

void TestDevice::unitThatNeverAnswersInForwardMode()
{
    sim->setGlasses(serial, {{"neverConnect", true}});
    MessageBoxWatcher boxes;
    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = serial;
    params.preferReverse = false;
    QVERIFY(registry.connectDevice(params));
    QPointer<Device> device = registry.device(serial);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 20000);
    QCOMPARE(boxes.texts, QStringList{"There was an issue starting the stream. This device may not be supported."});
    QCOMPARE(boxes.titles, QStringList{""});
    // The whole sequence ran twice: one automatic restart.
    QCOMPARE(sim->invocationsWith({"push"}).size(), 2);
    QCOMPARE(sim->invocationsWith({"app_process"}).size(), 2);
    // Giving up stopped the server; once the user has read the message the connection
    // ends and the serial is free for another try.
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 5000);
    QVERIFY(!registry.hasDevices());
}

void TestDevice::lateConnectionAfterAcceptTimeoutSucceeds()
{
    sim->setGlasses(serial, {{"name", "Demo_Unit"}, {"connectDelayMs", 1600}});
    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry.connectDevice(params));
    QPointer<Device> device = registry.device(serial);
    QVERIFY(waitForPicture(device));
    QCOMPARE(device->window()->windowTitle(), QString("Demo_Unit: ABC123"));
    registry.closeAllDevices();
}

void TestDevice::unitEndingMidStreamFreesTheSerial()
{
    sim->setGlasses(serial, {{"name", "Demo_Unit"}, {"stopAfter", 20}});
    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry.connectDevice(params));
    QPointer<Device> device = registry.device(serial);
    QSignalSpy disconnected(device.data(), &Device::deviceDisconnect);
    QPointer<VideoForm> form = device->window();
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 15000);
    QCOMPARE(disconnected.size(), 1);
    QVERIFY(form.isNull());
    QVERIFY(!registry.hasDevices());
    sim->setGlasses(serial, {{"name", "Demo_Unit"}});
    QVERIFY(registry.connectDevice(params));
    QVERIFY(waitForPicture(registry.device(serial)));
    registry.closeAllDevices();
}

void TestDevice::closingTheProgressDialogEndsAFailedConnection()
{
    sim->setGlasses(serial, {{"neverConnect", true}});
    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry.connectDevice(params));
    QPointer<Device> device = registry.device(serial);
    QTRY_VERIFY_WITH_TIMEOUT(!sim->invocationsWith({"app_process"}).isEmpty(), 5000);
    QTest::qWait(1500); // the accept time-out has passed: nothing else would end it
    QVERIFY(device);
    QVERIFY(device->connectingDialog()->isVisible());
    device->connectingDialog()->close();
    QTRY_VERIFY(device.isNull());
    QVERIFY(!registry.hasDevices());
}

void TestDevice::screenshot()
{
    const QString folder = QDir::homePath() + "/shots";
    QVERIFY(QDir().mkpath(folder));
    Config::instance().setScreenshotPath(folder);
    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = serial;
    params.maxSize = 1080;
    params.deviceLabel = "Demo Unit";
    QVERIFY(registry.connectDevice(params));
    Device *device = registry.device(serial);
    QVERIFY(waitForPicture(device));

    MessageBoxWatcher boxes;
    QVERIFY(device->onScreenshot());
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(boxes.titles.first(), QString("Teskra View"));
    QVERIFY2(boxes.texts.first().startsWith("Screenshot saved to: " + folder + "/TeskraView_Demo_Unit_"),
             qPrintable(boxes.texts.first()));
    const QString path = boxes.texts.first().mid(QString("Screenshot saved to: ").size());
    QVERIFY(path.endsWith(".png"));
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png")); // lossless, whatever the name says
    const QImage image = reader.read();
    QVERIFY(!image.isNull());
    const QSize frame = device->window()->findChild<QYUVOpenGLWidget *>("videoWidget")->frameSize();
    QCOMPARE(image.size(), frame);
    for (int area = 0; area < 4; ++area) {
        const QColor saved = image.pixelColor(TestPicture::areaRect(frame, area).center());
        // The scaler uses the BT.601 studio-range matrix, the view a full-range one: compare
        // with a tolerance that covers both.
        QVERIFY2(closeTo(saved, expectedAreaColour(area), 40), qPrintable(describe(saved)));
    }
    registry.closeAllDevices();
}

void TestDevice::screenshotIntoUnwritableFolder()
{
    Config::instance().setScreenshotPath("/proc/teskra-no-such-folder");
    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry.connectDevice(params));
    Device *device = registry.device(serial);
    QVERIFY(waitForPicture(device));
    MessageBoxWatcher boxes;
    QVERIFY(!device->onScreenshot());
    QCOMPARE(boxes.titles, QStringList{"Save Error"});
    QVERIFY(boxes.texts.first().startsWith("Teskra View could not save the screenshot."));
    registry.closeAllDevices();
}

void TestDevice::screenshotBeforeFirstPicture()
{
    const QString folder = QDir::homePath() + "/early";
    QVERIFY(QDir().mkpath(folder));
    Config::instance().setScreenshotPath(folder);
    sim->setGlasses(serial, {{"neverConnect", true}});
    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry.connectDevice(params));
    MessageBoxWatcher boxes;
    QVERIFY(!registry.device(serial)->onScreenshot());
    QTest::qWait(100);
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY(QDir(folder).isEmpty());
    registry.closeAllDevices();
}

void TestDevice::viewTwiceOpensOneWindow()
{
    openMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 5000);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    Device *device = waitForDevice(mainWindow->devices(), serial);
    QVERIFY(waitForPicture(device));
    int windows = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        windows += qobject_cast<VideoForm *>(widget) && widget->isVisible() ? 1 : 0;
    }
    QCOMPARE(windows, 1);
    QCOMPARE(sim->invocationsWith({"push"}).size(), 1);
}

void TestDevice::registryRefusals()
{
    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = "   ";
    QVERIFY(!registry.connectDevice(params));
    params.serial.clear();
    QVERIFY(!registry.connectDevice(params));
    QVERIFY(!registry.hasDevices());
    // Without a window, a connection must record; one that does not ends at once.
    params.serial = serial;
    params.showVideo = false;
    QTest::ignoreMessage(QtCriticalMsg, "not display must be recorded");
    QVERIFY(registry.connectDevice(params));
    QTRY_VERIFY(!registry.hasDevices());
}

void TestDevice::registryLimitIsSeventeen()
{
    // Connections that stay in their first step: the push hangs.
    QJsonObject hang{{"push", 60000}};
    sim->setFaults({{"hang", hang}});
    DeviceManage registry;
    for (int i = 0; i < 17; ++i) {
        Device::DeviceParams params;
        params.serial = QString("UNIT%1").arg(i, 2, 10, QChar('0'));
        QVERIFY2(registry.connectDevice(params), qPrintable(params.serial));
    }
    Device::DeviceParams extra;
    extra.serial = "UNIT17";
    QTest::ignoreMessage(QtInfoMsg, "over the maximum number of connections");
    QVERIFY(!registry.connectDevice(extra));
    registry.closeAllDevices();
    QVERIFY(!registry.hasDevices());
    QVERIFY(registry.connectDevice(extra));
    registry.closeAllDevices();
}

void TestDevice::stopAllDevices()
{
    sim->addUsbUnit("DEF456", "Other_Unit", {{"name", "Other_Unit"}, {"width", 640}, {"height", 480}});
    openMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial) && viewButton("DEF456"), 5000);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    QVERIFY(waitForPicture(waitForDevice(mainWindow->devices(), serial)));
    // Connections are opened one after another: the tunnel port is free again now.
    QTest::mouseClick(viewButton("DEF456"), Qt::LeftButton);
    QVERIFY(waitForPicture(waitForDevice(mainWindow->devices(), "DEF456")));
    QPointer<VideoForm> first = mainWindow->devices().device(serial)->window();
    QPointer<VideoForm> second = mainWindow->devices().device("DEF456")->window();

    auto *stop = mainWindow->findChild<QAction *>("actionStop_all_Devices");
    stop->trigger();
    QVERIFY(first.isNull());
    QVERIFY(second.isNull());
    QVERIFY(!mainWindow->devices().hasDevices());
}

void TestDevice::closeWarning()
{
    openMainWindow();
    mainWindow->setAttribute(Qt::WA_DeleteOnClose, true);
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 5000);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    QPointer<Device> device = waitForDevice(mainWindow->devices(), serial);
    QVERIFY(waitForPicture(device));

    // Cancel keeps everything open.
    MessageBoxWatcher boxes(QMessageBox::Cancel);
    QVERIFY(!mainWindow->close());
    QCOMPARE(boxes.texts, QStringList{"You have Smart Glasses connected."});
    QCOMPARE(boxes.informativeTexts.first(),
             QString("Closing this window will close all Teskra View windows. Are you sure you want to continue?"));
    QCOMPARE(boxes.titles.first(), QString("Teskra View"));
    QVERIFY(mainWindow && mainWindow->isVisible());
    QVERIFY(device && device->window()->isVisible());

    // Yes closes the main window and with it every connection, and is remembered.
    boxes.setAnswer(QMessageBox::Yes);
    QVERIFY(mainWindow->close());
    QTRY_VERIFY(mainWindow.isNull());
    QVERIFY(device.isNull());
    QCOMPARE(boxes.texts.size(), 2);
    QCOMPARE(QSettings().value("UserWasWarnedAboutClosing").toBool(), true);

    // Never asked again.
    openMainWindow();
    mainWindow->setAttribute(Qt::WA_DeleteOnClose, true);
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 5000);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    QVERIFY(waitForPicture(waitForDevice(mainWindow->devices(), serial)));
    QVERIFY(mainWindow->close());
    QCOMPARE(boxes.texts.size(), 2);
}

void TestDevice::restartForRecording()
{
    Config::instance().setRecordPath(QDir::homePath());
    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry.connectDevice(params));
    QPointer<Device> first = registry.device(serial);
    QVERIFY(waitForPicture(first));
    QVERIFY(!first->window()->isRecording());
    QSignalSpy disconnected(first.data(), &Device::deviceDisconnect);
    first->onRecordVideo();
    QVERIFY(first.isNull());
    QCOMPARE(disconnected.size(), 0);
    Device *second = registry.device(serial);
    QVERIFY(second);
    QVERIFY(second->deviceParams().recordFile.startsWith(QDir::homePath() + "/TeskraView_"));
    QVERIFY(second->deviceParams().recordFile.endsWith(".mp4"));
    registry.closeAllDevices();
}

TESKRA_TEST_MAIN(TestDevice)
#include "tst_device.moc"
