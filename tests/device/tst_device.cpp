/*
 * Drives connections from start to teardown against a unit served by the simulated adb or the real
 * one, and checks what the user would see as well as the adb commands that ran. A test first sets
 * how the unit behaves through sim (setGlasses, setFaults), because a connection meets those
 * settings as it starts. It then connects, either by a click on a VIEW button of the main window
 * or by connectDevice on a registry, and waits for a settled picture, a message box or the end of
 * the Device. Devices and windows go away later through the event loop, so tests hold them in
 * QPointer and poll with the QTRY macros. The main window keeps a device registry of its own,
 * apart from the one the other tests use.
 */
#include "app/config.h"
#include "common/connectiontest.h"
#include "common/descriptorshortage.h"
#include "common/expectedoptions.h"
#include "common/messageboxwatcher.h"
#include "common/picturewait.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "device/server.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "testpicture.h"
#include "ui/mainwindow.h"
#include "video/qyuvopenglwidget.h"
#include "video/videobuffer.h"

#include <QAction>
#include <QClipboard>
#include <QGroupBox>
#include <QImageReader>
#include <QJsonObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstring>

namespace {
// init() assigns this anew from what addUsbUnit returns, so tests must use the variable and not
// the literal. The _data functions leave it alone, since Qt Test runs them before init(); a row
// that needs the serial in its text carries %1 instead.
QString serial = "ABC123"; // the emulated unit's HOST:PORT through the real adb

// What the view's shader makes of one flat colour area of the test picture.
QColor expectedAreaColour(int area)
{
    // Chroma is centred by taking 0.5 off after scaling to 0..1, while luma keeps the full range.
    // For y = u = v = 128 the chroma terms are about 0.002, which gives (129, 128, 129): nearly
    // grey, but not exactly.
    const TestPicture::Yuv yuv = TestPicture::areaColours[area];
    const double y = yuv.y / 255.0;
    const double u = yuv.u / 255.0 - 0.5;
    const double v = yuv.v / 255.0 - 0.5;
    // The sums can leave 0..1 for strong colours, so they are rounded and then clamped. With y =
    // 255 and v = 255, red comes to about 400 and is cut to 255.
    auto channel = [](double value) { return qBound(0, qRound(value * 255.0), 255); };
    return QColor(channel(y + 1.13983 * v), channel(y - 0.39465 * u - 0.58060 * v), channel(y + 2.03211 * u));
}

// The channels are judged one by one and the limit itself still passes. At the default of 14,
// (100, 100, 100) matches (114, 86, 114) but not (115, 100, 100).
bool closeTo(const QColor &a, const QColor &b, int tolerance = 14)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
        qAbs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &c)
{
    return QString("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}
// The picture and a few more, so that the view shows a settled one.
PictureWait waitForSettledPicture(Device *device)
{
    return waitForPicture(device, pictureWaitMs, 200);
}
} // namespace

// Whole connections through the real main window, the simulated adb and simulated glasses.
class TestDevice : public ConnectionTest
{
    Q_OBJECT
private slots:
    void init();

    // Qt Test runs the private slots declared here as tests, and takes the rows for a test from
    // the slot of the same name with _data at its end. init() runs again before each row, so rows
    // do not share a main window or unit settings through this class.
    void viewMirrorsAndTearsDown_data();
    void viewMirrorsAndTearsDown();
    void optionsArgumentIsExact();
    void optionsReachTheUnitExactly();
    void startFailures_data();
    void startFailures();
    void serverStopReason_data();
    void serverStopReason();
    void unitThatNeverAnswersInForwardMode();
    void lateConnectionAfterAcceptTimeoutSucceeds();
    void forwardModeAfterAClosedFirstConnection();
    void forwardModeKeepsTheEventLoopAnswering();
    void incompleteConnection_data();
    void incompleteConnection();
    void unknownDeviceMessageThenFlood();
    void controlConnectionClosedByTheUnit();
    void fileCloseInTheDeviceWindow();
    void unitEndingMidStreamFreesTheSerial();
    void closingTheProgressDialogEndsAFailedConnection();
    void screenshot();
    void screenshotIntoUnwritableFolder();
    void screenshotBeforeFirstPicture();
    void viewTwiceOpensOneWindow();
    void registryRefusals();
    void serverThatCannotStartIsTold();
    void registryLimitIsSeventeen();
    void stopAllDevices();
    void closeWarning();
    void recordingInTheRunningConnection();

private:
    MainWindow *openMainWindow();
    QPushButton *viewButton(const QString &identifier);
    Device *waitForDevice(DeviceManage &manage, const QString &serial);
    void checkPictureColours(VideoForm *form);

    void closeConnections() override;

    // Clears itself when the window is deleted, which closeWarning() relies on to see that the
    // window destroyed itself.
    QPointer<MainWindow> mainWindow;
};

void TestDevice::init()
{
    // The base part has to come first, because sim is used right after it. The unit added here is
    // the one most tests connect to; tests that need other behaviour call setGlasses for the same
    // serial before they connect.
    ConnectionTest::init();
    serial = sim->addUsbUnit("ABC123", "Demo_Unit", {{"name", "Demo_Unit"}, {"width", 1280}, {"height", 720}});
}

void TestDevice::closeConnections()
{
    // Null when the test opened no main window or the window has already deleted itself.
    // Connections made through the window live in its own registry, so they are closed here, while
    // the window still exists, before the base class closes its own.
    if (mainWindow) {
        mainWindow->devices().closeAllDevices();
        delete mainWindow.data();
    }
    ConnectionTest::closeConnections();
}

MainWindow *TestDevice::openMainWindow()
{
    mainWindow = new MainWindow;
    // Closing must not delete the window by default, since closeConnections() deletes it. The
    // pointer is simply overwritten here, so an earlier window has to be gone before this is
    // called a second time.
    mainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    mainWindow->show();
    return mainWindow;
}

QPushButton *TestDevice::viewButton(const QString &identifier)
{
    // Buttons carry the unit's serial as their object name, and the text picks out the one that
    // opens the view. The result is null until the device list shows the unit, which is why
    // callers poll this with QTRY_VERIFY before they click.
    for (QPushButton *button : mainWindow->findChildren<QPushButton *>(identifier)) {
        if (button->text() == "VIEW") {
            return button;
        }
    }
    return nullptr;
}

Device *TestDevice::waitForDevice(DeviceManage &manage, const QString &unit)
{
    // A click does not hand back the Device, so the registry is polled for up to 5 s. qWait keeps
    // the event loop running, without which a connection that starts from it could not appear. The
    // result is null if none came in time.
    QElapsedTimer timer;
    timer.start();
    while (!manage.device(unit) && timer.elapsed() < 5000) {
        QTest::qWait(20);
    }
    return manage.device(unit);
}

void TestDevice::checkPictureColours(VideoForm *form)
{
    auto *video = form->findChild<QYUVOpenGLWidget *>("videoWidget");
    QVERIFY(video);
    const QImage image = video->grabFramebuffer();
    QVERIFY(!image.isNull());
    const QSize frame = video->frameSize();
    // The sample is taken at the centre of an area, well away from the edges where scaling can mix
    // neighbouring colours.
    for (int area = 0; area < 4; ++area) {
        const QPoint centre = TestPicture::areaRect(frame, area).center();
        // Turns a point in picture pixels into one in framebuffer pixels, as the view may be drawn
        // at another size. With a 1280x720 frame grabbed at 640x360, the point (320, 180) is read
        // at (160, 90). The frame size must not be zero, so a picture has to have arrived before
        // this is called.
        const QPoint at(centre.x() * image.width() / frame.width(), centre.y() * image.height() / frame.height());
        const QColor drawn = image.pixelColor(at);
        const QColor expected = expectedAreaColour(area);
        QVERIFY2(
            closeTo(drawn, expected),
            qPrintable(QString("area %1: drawn %2, expected %3").arg(area).arg(describe(drawn), describe(expected))));
    }
}

void TestDevice::viewMirrorsAndTearsDown_data()
{
    // tunnelRemoval is the adb command that must be seen after the window closes, and
    // forwardOption tells whether the server's options must say tunnelForward is true. Both follow
    // the tunnel that was really used, not the preferred one: the last row prefers reverse but
    // expects the forward values.
    QTest::addColumn<bool>("preferReverse");
    QTest::addColumn<bool>("reverseFails");
    QTest::addColumn<QStringList>("tunnelRemoval");
    QTest::addColumn<bool>("forwardOption");
    // The glasses' order of connections and writes (forwardOrder, reverseOrder); empty: their
    // default, the real one.
    QTest::addColumn<QJsonObject>("order");
    const QStringList removeReverse{"reverse", "--remove", "localabstract:pixtun"};
    const QStringList removeForward{"forward", "--remove", "tcp:27183"};
    QTest::newRow("reverse") << true << false << removeReverse << false << QJsonObject{};
    QTest::newRow("reverse, block before control")
        << true << false << removeReverse << false << QJsonObject{{"reverseOrder", "early"}};
    QTest::newRow("forward") << false << false << removeForward << true << QJsonObject{};
    // Forward mode works whenever the server writes its dummy byte and information block.
    QTest::newRow("forward, byte and block before control")
        << false << false << removeForward << true << QJsonObject{{"forwardOrder", "early"}};
    QTest::newRow("forward, byte and block after control")
        << false << false << removeForward << true << QJsonObject{{"forwardOrder", "lateByte"}};
    QTest::newRow("reverse fails, forward instead") << true << true << removeForward << true << QJsonObject{};
}

void TestDevice::viewMirrorsAndTearsDown()
{
    QFETCH(bool, preferReverse);
    QFETCH(bool, reverseFails);
    QFETCH(QStringList, tunnelRemoval);
    QFETCH(bool, forwardOption);
    QFETCH(QJsonObject, order);
    if (!order.isEmpty()) {
        // The name and size that init() gave are written out again, with the row's order keys
        // added to them, because setGlasses is called anew for the same serial.
        QJsonObject glasses{{"name", "Demo_Unit"}, {"width", 1280}, {"height", 720}};
        for (auto it = order.constBegin(); it != order.constEnd(); ++it) {
            glasses.insert(it.key(), it.value());
        }
        sim->setGlasses(serial, glasses);
    }
    if (reverseFails) {
        sim->setFaults({{"reverse", true}});
    }
    openMainWindow();
    QPointer<Device> device;
    // The rows that prefer reverse go the user's way, through the button. The forward rows need
    // preferReverse switched off, so they hand their own parameters to the main window's registry;
    // closing the window later works the same for both.
    if (preferReverse) {
        QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 5000);
        QTest::mouseClick(viewButton(serial), Qt::LeftButton);
        device = waitForDevice(mainWindow->devices(), serial);
        QVERIFY(device);
        // Checked before any wait for a picture, while the connection is still being made. The
        // dialog shows the label with a space, whereas the window title checked further down has
        // the name with its underscore.
        QVERIFY(DeviceSession::of(device)->connectingDialog()->isVisible());
        QCOMPARE(DeviceSession::of(device)->connectingDialog()->labelText(),
                 "Connecting to stream...\nDemo Unit (" + serial + ")");
    } else {
        Device::DeviceParams params;
        params.serial = serial;
        params.mirroring.maxSize = 1080;
        params.preferReverse = false;
        QVERIFY(mainWindow->devices().connectDevice(params));
        device = mainWindow->devices().device(serial);
    }

    QVERIFY_SEEN(waitForSettledPicture(device));
    VideoForm *form = DeviceSession::windowOf(device);
    QCOMPARE(form->windowTitle(), QString("Demo_Unit: " + serial));
    QVERIFY(!DeviceSession::of(device)->connectingDialog()->isVisible());
    checkPictureColours(form);
    // A picture counts as shown when it reached the screen: the connection's count is the
    // view's, and every decoded picture but the newest two (in the buffer, waiting for a
    // paint) was shown or skipped.
    const auto *view = form->findChild<QYUVOpenGLWidget *>("videoWidget");
    QVERIFY(view);
    const VideoStats stats = device->videoStats();
    QCOMPARE(stats.shown, view->shownPictures());
    // With 30 decoded, 25 shown and 3 skipped, 2 are left over and the check passes; one more left
    // over would fail it. The first half catches pictures counted twice, which would make the sum
    // exceed the decoded count.
    QVERIFY2(
        stats.shown + stats.skipped <= stats.decoded && stats.decoded - stats.shown - stats.skipped <= 2,
        qPrintable(QString("decoded %1, shown %2, skipped %3").arg(stats.decoded).arg(stats.shown).arg(stats.skipped)));

    // The options JSON is the last argument of the adb command that starts the server, and the
    // latest start is the one that counts.
    const QString options = sim->invocationsWith({"app_process"}).last().last();
    QCOMPARE(options.contains("\"tunnelForward\": true"), forwardOption);
    // The process id is read while the glasses still run, so that the same process can be seen to
    // end after the window has closed.
    const qint64 pid = sim->glassesPid(serial);
    QVERIFY(SimulatedAdb::processAlive(pid));

    // The spy has to be attached before the window closes. It outlives the Device, so the count
    // and the serial can still be read when the Device is gone, and exactly one signal is allowed.
    QSignalSpy disconnected(device.data(), &Device::deviceDisconnect);
    form->close();
    QTRY_VERIFY(device.isNull());
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(disconnected.first().first().toString(), serial);
    QVERIFY(!mainWindow->devices().hasDevices());
    QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(pid), 5000);
    // Removing the tunnel is an adb command of its own that may run after the Device has gone, so
    // its appearance is polled for.
    QTRY_VERIFY_WITH_TIMEOUT(!sim->invocationsWith(tunnelRemoval).isEmpty(), 5000);

    // The unit can be opened again at once.
    if (preferReverse) {
        QTest::mouseClick(viewButton(serial), Qt::LeftButton);
        device = waitForDevice(mainWindow->devices(), serial);
        QVERIFY_SEEN(waitForSettledPicture(device));
    }
}

void TestDevice::optionsArgumentIsExact()
{
    // Takes the main window's way, so the options compared are those the device list itself asks
    // for. A colon in the serial marks a unit reached as HOST:PORT, for which the expected options
    // are built with the flag set.
    openMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 5000);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    QVERIFY_SEEN(waitForSettledPicture(waitForDevice(mainWindow->devices(), serial)));
    const QList<QStringList> starts = sim->invocationsWith({"app_process"});
    QCOMPARE(starts.size(), 1);
    const QStringList expected{"-s",
                               serial,
                               "shell",
                               "CLASSPATH=/data/local/tmp/TeskraViewServer.apk",
                               "app_process",
                               "/",
                               "com.tolvane.pixtun.Server",
                               deviceListOptions(serial.contains(':'))};
    QCOMPARE(starts.first(), expected);
    // Re-split as the unit's shell does, the JSON arrives exactly as written.
    QCOMPARE(sim->glassesOptions(serial), deviceListOptionsJson(serial.contains(':')));
    // The push came first, with the package named by the environment.
    const QList<QStringList> pushes = sim->invocationsWith({"push"});
    QCOMPARE(pushes.size(), 1);
    QCOMPARE(pushes.first(),
             (QStringList{"-s", serial, "push", sim->state() + "/TeskraViewServer.apk",
                          "/data/local/tmp/TeskraViewServer.apk"}));
}

void TestDevice::startFailures_data()
{
    // takePort occupies the local port before the connection starts. An empty message means that
    // no critical log line is announced for the row, as in the last one, where the commands before
    // the server succeed and the server itself ends.
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<bool>("takePort");
    QTest::addColumn<QString>("message");
    QTest::newRow("push fails") << QJsonObject{{"push", true}} << false << "adb push failed";
    QTest::newRow("forward fails after reverse")
        << QJsonObject{{"reverse", true}, {"forward", true}} << false << "adb forward failed";
    QTest::newRow("port taken") << QJsonObject{} << true << "Could not listen on port 27183";
    QTest::newRow("server ends at once") << QJsonObject{{"server", true}} << false << "";
}

void TestDevice::startFailures()
{
    QFETCH(QJsonObject, faults);
    QFETCH(bool, takePort);
    QFETCH(QString, message);
    if (faults.contains("forward") && SimulatedAdb::isReal()) {
        QSKIP("a forward the adb server itself refuses is the simulated adb's switch");
    }
    sim->setFaults(faults);
    // Lives until the test function returns, so the port stays taken for the whole connection
    // attempt and the wait for its end.
    QTcpServer blocker;
    if (takePort) {
        QVERIFY(blocker.listen(QHostAddress::LocalHost, 27183));
    }
    Device::DeviceParams params;
    params.serial = serial;
    // The messages have to be announced before the connection starts. The second row announces
    // two, since the refused reverse is logged as well as the forward that is tried in its place.
    if (!message.isEmpty()) {
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    }
    if (faults.contains("reverse")) {
        QTest::ignoreMessage(QtCriticalMsg, "adb reverse failed");
    }
    // The call succeeds in these rows too: the failure comes later, from the event loop, and shows
    // as the Device deleting itself and leaving the registry.
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 5000);
    QVERIFY(!registry->hasDevices());
    // The server may be started in the row whose fault is the server itself and in no other; the
    // remaining rows must end before that step.
    QCOMPARE(sim->invocationsWith({"app_process"}).isEmpty(), !faults.contains("server"));
    if (takePort) {
        // When listening fails, the reverse tunnel on the unit must still be taken down, or it
        // would stay there after the connection is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!sim->invocationsWith({"reverse", "--remove", "localabstract:pixtun"}).isEmpty(),
                                 5000);
    }
}

// The box for a server that stopped names the server's own error, not the log line it
// printed last.
void TestDevice::serverStopReason_data()
{
    // reason is the part of the box text between "stopped: " and the closing full stop.
    QTest::addColumn<QJsonObject>("glasses"); // added to the unit's settings
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<QString>("reason");
    const QString started = "[server] INFO: Device: Demo_Unit (Android 11)\n";
    QTest::newRow("the glasses fail with an error line") << QJsonObject{{"forwardOrder", "sideways"}} << QJsonObject{}
                                                         << "forwardOrder is none of real, early, lateByte: sideways";
    // The expected reason joins two streams: the ERROR line from stdout without its "[server]
    // ERROR: " prefix, then a colon and the first line of stderr. The stack trace line that starts
    // with "at" must not appear.
    QTest::newRow("an error with its exception")
        << QJsonObject{}
        << QJsonObject{{"server",
                        QJsonObject{{"stdout", started + "[server] ERROR: Exception on thread Thread[main,5,main]\n"},
                                    {"stderr",
                                     "java.lang.IllegalStateException: Could not create the display\n"
                                     "\tat com.tolvane.pixtun.Server.main(Server.java:17)\n"},
                                    {"exit", 1}}}}
        << "Exception on thread Thread[main,5,main]: java.lang.IllegalStateException: Could not create the display";
    // An INFO line does not count as a reason, so the text falls back to the exit code, even when
    // that is 0.
    QTest::newRow("no error line, only the start line")
        << QJsonObject{} << QJsonObject{{"server", QJsonObject{{"stdout", started}, {"exit", 0}}}}
        << "it ended with exit code 0 without an error message";
}

void TestDevice::serverStopReason()
{
    QFETCH(QJsonObject, glasses);
    QFETCH(QJsonObject, faults);
    QFETCH(QString, reason);
    if (!faults.isEmpty() && SimulatedAdb::isReal()) {
        QSKIP("a server start answered with chosen output is the simulated adb's switch");
    }
    QJsonObject settings{{"name", "Demo_Unit"}};
    for (auto it = glasses.begin(); it != glasses.end(); ++it) {
        settings.insert(it.key(), it.value());
    }
    sim->setGlasses(serial, settings);
    sim->setFaults(faults);
    // Set up before the connection starts, so that it is there when the box opens. Comparing the
    // whole list afterwards also proves that there was exactly one box.
    MessageBoxWatcher boxes;
    Device::DeviceParams params;
    params.serial = serial;
    params.deviceLabel = "Demo Unit";
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 10000);
    QCOMPARE(boxes.texts,
             QStringList{"The connection to Demo Unit (" + serial +
                         ") ended.\nThe server on the glasses stopped: " + reason + "."});
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 5000);
}

void TestDevice::unitThatNeverAnswersInForwardMode()
{
    sim->setGlasses(serial, {{"neverConnect", true}});
    MessageBoxWatcher boxes;
    Device::DeviceParams params;
    params.serial = serial;
    params.preferReverse = false;
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    // The box comes only after two full runs of the start sequence, hence the long limit. The text
    // is compared up to the opening bracket, and what stands inside it is left unchecked.
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 20000);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().startsWith("There was an issue starting the stream. This device may not be "
                                            "supported.\n" +
                                            serial +
                                            ": No connection to the server on the glasses after a "
                                            "restart ("),
             qPrintable(boxes.texts.first()));
    QCOMPARE(boxes.titles, QStringList{"Teskra View"});
    // The whole sequence ran twice: one automatic restart.
    QCOMPARE(sim->invocationsWith({"push"}).size(), 2);
    QCOMPARE(sim->invocationsWith({"app_process"}).size(), 2);
    // Giving up stopped the server; once the user has read the message the connection
    // ends and the serial is free for another try.
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 5000);
    QVERIFY(!registry->hasDevices());
}

void TestDevice::lateConnectionAfterAcceptTimeoutSucceeds()
{
    // The delay is longer than the accept wait, so the first connection of the unit arrives after
    // that wait has run out. It must still be taken and lead to a picture.
    sim->setGlasses(serial, {{"name", "Demo_Unit"}, {"connectDelayMs", 1600}});
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    QVERIFY_SEEN(waitForSettledPicture(device));
    QCOMPARE(DeviceSession::windowOf(device)->windowTitle(), QString("Demo_Unit: " + serial));
    registry->closeAllDevices();
}

void TestDevice::optionsReachTheUnitExactly()
{
    // Whatever the settings hold reaches the device-side server as a JSON string, and is
    // never taken by the unit's shell for a command of its own.
    const QString level = "info;echo INJECTED-uid-$(id -u);'\"`x`\\";
    QSettings().setValue("Preferences/LogLevel", level);
    // Makes sure that the configuration passes the text on unchanged; otherwise the comparison
    // below would test a milder string than intended.
    QCOMPARE(Config::instance().logLevel(), level);
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry->connectDevice(params));
    QVERIFY_SEEN(waitForSettledPicture(registry->device(serial)));
    Server::StartParams start;
    start.serial = serial;
    // The expected JSON comes from the application's own writer, with the same serial and level
    // and the other start values at their defaults. The check is therefore about the way to the
    // unit, not about which options are chosen.
    QCOMPARE(sim->glassesOptions(serial), Server::serverOptionsJson(start, false, level));
    registry->closeAllDevices();
}

void TestDevice::forwardModeAfterAClosedFirstConnection()
{
    // Through adb, a local connection is accepted at once; one whose stream reaches the unit
    // before its server listens is closed again. The control connection must not be made
    // before the video connection has been answered, or the unit takes it for the video one.
    sim->setGlasses(serial, {{"name", "Demo_Unit"}, {"refuseFirst", 1}});
    Device::DeviceParams params;
    params.serial = serial;
    params.preferReverse = false;
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    QVERIFY_SEEN(waitForSettledPicture(device));
    QCOMPARE(DeviceSession::windowOf(device)->windowTitle(), "Demo_Unit: " + serial);
    QCOMPARE(sim->invocationsWith({"push"}).size(), 1); // no restart was needed
    registry->closeAllDevices();
}

namespace {
// Counts the log lines that contain a text, passing every line on.
struct LogCounter {
    static inline QString wanted;
    static inline int count = 0;
    static inline QtMessageHandler previous = nullptr;
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.contains(wanted)) {
            ++count;
        }
        previous(type, context, message);
    }
    explicit LogCounter(const QString &text)
    {
        // The text and the count are set before the handler is installed, since log lines can
        // reach it from then on.
        wanted = text;
        count = 0;
        previous = qInstallMessageHandler(handler);
    }
    // Puts the earlier handler back even when a failed check leaves the test function early.
    ~LogCounter() { qInstallMessageHandler(previous); }
};
} // namespace

void TestDevice::forwardModeKeepsTheEventLoopAnswering()
{
    // A unit that accepts every connection and never says anything: each attempt waits the
    // whole connect wait for the dummy byte, and as long again for the block after the
    // control connection. The event loop must go on meanwhile.
    sim->setGlasses(serial, {{"silentAccept", true}});
    LogCounter attempts("video socket connect to server read device info failed");
    Device::DeviceParams params;
    params.serial = serial;
    params.preferReverse = false;
    QVERIFY(registry->connectDevice(params));
    // The measurement starts once the server has been launched, so the steps before it do not
    // count as gaps.
    QTRY_VERIFY_WITH_TIMEOUT(!sim->invocationsWith({"app_process"}).isEmpty(), 10000);

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    int stalls = 0; // gaps as long as one blocking wait
    // Measures the event loop by the distance between its ticks, which are due every 10 ms. Ticks
    // at 100, 110 and 1015 ms give a longest gap of 905 ms and one stall, as 905 reaches the limit
    // of 900.
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - last);
        stalls += now - last >= 900 ? 1 : 0;
        last = now;
    });
    tick.start(10);
    // Three attempts with two waits each, plus 10 s to spare: for a connect wait of F ms the limit
    // is 6F + 10000.
    QTRY_VERIFY_WITH_TIMEOUT(attempts.count >= 3, 3 * 2 * Server::connectWaitFloorMs + 10000);
    tick.stop();
    qInfo("%d attempts in %lld ms; longest gap of the event loop %lld ms", attempts.count, clock.elapsed(), longest);
    // Blocking waits would have stalled the loop once per attempt.
    QVERIFY2(stalls <= 1, qPrintable(QString("%1 stalls, longest %2 ms").arg(stalls).arg(longest)));
    // The connection is still trying, and a single push shows that the repeated attempts belong to
    // one run and not to a restart.
    QVERIFY(registry->device(serial));
    QCOMPARE(sim->invocationsWith({"push"}).size(), 1);
    registry->closeAllDevices();
}

void TestDevice::incompleteConnection_data()
{
    // An empty message means that the connection must survive. Otherwise %1 stands for the serial
    // and %2 for the seconds waited, which the test reads out of the box text, as the number
    // depends on the timers.
    QTest::addColumn<QJsonObject>("glasses");
    QTest::addColumn<QString>("message");
    // The control connection after the accept time-out is still taken, and the connection
    // then lives on past the bound for incomplete ones.
    QTest::newRow("control connection late")
        << QJsonObject{{"name", "Demo_Unit"}, {"controlDelayMs", Server::connectWaitFloorMs + 1500}} << QString();
    QTest::newRow("control connection late, block before it")
        << QJsonObject{{"name", "Demo_Unit"},
                       {"controlDelayMs", Server::connectWaitFloorMs + 1500},
                       {"reverseOrder", "early"}}
        << QString();
    QTest::newRow("video connection only")
        << QJsonObject{{"name", "Demo_Unit"}, {"videoOnly", true}}
        << "Could not connect to %1.\nThe glasses opened the video connection, but the control connection did not "
           "arrive within %2 s; the network link may be slow.";
}

void TestDevice::incompleteConnection()
{
    QFETCH(QJsonObject, glasses);
    QFETCH(QString, message);
    sim->setGlasses(serial, glasses);
    MessageBoxWatcher boxes;
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    QElapsedTimer clock;
    clock.start();
    // The longest an incomplete connection may last: the accept wait, then the time until giving
    // up.
    const int bound = Server::connectWaitFloorMs + Device::connectGiveUpMs;
    if (message.isEmpty()) {
        QVERIFY_SEEN(waitForSettledPicture(device));
        // Stays connected until 1500 ms past the bound, so that a give-up timer still running
        // after the late control connection would have ended it by now.
        while (clock.elapsed() < bound + 1500) {
            QTest::qWait(100);
        }
        QVERIFY(device);
        QVERIFY(DeviceSession::windowOf(device)->isVisible());
        QVERIFY(boxes.texts.isEmpty());
        registry->closeAllDevices();
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), bound + 10000);
    // Not before the bound (coarse timers may fire a little early).
    QVERIFY(clock.elapsed() >= Device::connectGiveUpMs);
    QCOMPARE(boxes.texts.size(), 1);
    // The wait the text names is the whole one, from the start of the accept wait to the
    // give-up.
    QStringList parts = message.arg(serial).split("%2");
    for (QString &part : parts) {
        part = QRegularExpression::escape(part);
    }
    const QRegularExpression form('^' + parts.join("([0-9.]+)") + '$');
    const QRegularExpressionMatch match = form.match(boxes.texts.first());
    QVERIFY2(match.hasMatch(), qPrintable("the message reads: " + boxes.texts.first()));
    // The text gives seconds, so a captured 6.5 becomes 6500 ms.
    const double waitedMs = match.captured(1).toDouble() * 1000;
    // Coarse timers may fire up to 5 % early, and the text gives tenths of a second.
    QVERIFY2(waitedMs >= bound * 0.94 - 100 && waitedMs <= clock.elapsed() + 100,
             qPrintable(QString("names a wait of %1 ms after %2 ms").arg(waitedMs).arg(clock.elapsed())));
    QCOMPARE(boxes.titles, QStringList{"Teskra View"});
    QTRY_VERIFY(device.isNull());
    QVERIFY(!registry->hasDevices());
}

void TestDevice::controlConnectionClosedByTheUnit()
{
    // Pictures still come, but no input would reach the unit: the user is told, and the
    // connection ends.
    sim->setGlasses(serial, {{"name", "Demo_Unit"}, {"closeControlAfterMs", 1500}});
    MessageBoxWatcher boxes;
    Device::DeviceParams params;
    params.serial = serial;
    params.deviceLabel = "Demo Unit";
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    QVERIFY_SEEN(waitForSettledPicture(device));
    // The end of the Device and the box are waited for one after the other, without relying on
    // which of them comes first.
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 15000);
    // The box opens without an event loop of its own.
    QTRY_COMPARE_WITH_TIMEOUT(
        boxes.texts,
        QStringList{"The connection to Demo Unit (" + serial + ") ended.\nThe glasses closed the control connection."},
        5000);
    QVERIFY(!registry->hasDevices());
}

void TestDevice::unknownDeviceMessageThenFlood()
{
    // After a device message of a kind it does not know, the application reads the control
    // connection on and drops what comes, instead of keeping it.
    const int floodMiB = 64;
    sim->setGlasses(serial, {{"name", "Demo_Unit"}, {"floodControl", floodMiB}});
    QTest::ignoreMessage(QtWarningMsg, "Unsupported device msg type: 127");
    // A known text to compare with at the end: if part of the flood were taken for a clipboard
    // message, it would no longer be there.
    QGuiApplication::clipboard()->setText("before");
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    // The control socket is null until the control connection is made, so it is polled for
    // together with the Device, which may end meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(device && device->findChild<Server *>()->controlSocket(), 15000);
    QPointer<QTcpSocket> control = device->findChild<Server *>()->controlSocket();

    qint64 most = 0;
    QTimer sample;
    // Samples every 5 ms how many bytes wait unread in the socket and keeps the largest figure.
    // The pointer is tested because the socket may be deleted while the timer still runs.
    connect(&sample, &QTimer::timeout, this, [&] {
        if (control) {
            most = qMax(most, control->bytesAvailable());
        }
    });
    sample.start(5);
    const QString done = sim->unitFolder(serial) + "/flood.done";
    // The unit's writes complete only as the application takes the bytes.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(done), 60000);
    // Gives the application time to read the last bytes, which may still be on their way when the
    // unit has finished writing; the check for an empty socket below depends on it.
    QTest::qWait(200);
    sample.stop();
    qInfo("largest backlog on the control socket during %d MiB: %lld bytes", floodMiB, most);
    // The shift binds tighter than the comparison, so the limit is 8 * 1048576 = 8388608 bytes, an
    // eighth of the flood. An application that kept the bytes instead of dropping them would pass
    // it.
    QVERIFY2(most < 8 << 20, qPrintable(QString::number(most)));
    QVERIFY(control);
    QCOMPARE(control->bytesAvailable(), qint64(0));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("before"));
    // Mirroring goes on.
    QVERIFY_SEEN(waitForSettledPicture(device));
    registry->closeAllDevices();
}

void TestDevice::fileCloseInTheDeviceWindow()
{
    openMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 5000);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    QPointer<Device> device = waitForDevice(mainWindow->devices(), serial);
    QVERIFY_SEEN(waitForSettledPicture(device));
    QPointer<VideoForm> form = DeviceSession::windowOf(device);
    QAction *close = nullptr;
    // Found by its menu text, with the ampersand of the shortcut, so a changed label makes the
    // check below fail.
    for (QAction *action : form->findChildren<QAction *>()) {
        close = action->text() == "&Close" ? action : close;
    }
    QVERIFY(close);
    // The plain pointer cannot tell when the action is deleted; this one can, and is checked at
    // the end.
    QPointer<QAction> guard = close;
    // Connected last: runs after the window has asked to close, while the action is still
    // delivering its signal. Nothing it belongs to may be gone by then.
    bool ranAfter = false;
    bool windowThere = false;
    connect(close, &QAction::triggered, this, [&] {
        ranAfter = true;
        windowThere = !form.isNull();
    });
    const qint64 pid = sim->glassesPid(serial);
    // trigger() runs the connected slots before it returns, in the order they were connected, so
    // both flags can be read at once. The window must be hidden by then but still exist, as its
    // deletion has to wait for the event loop.
    close->trigger();
    QVERIFY(ranAfter);
    QVERIFY(windowThere);
    QVERIFY(!form->isVisible());
    QVERIFY(!mainWindow->devices().hasDevices());
    QTRY_VERIFY(device.isNull());
    QVERIFY(guard.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(pid), 5000);

    // A refresh of the device list, then the unit opens again.
    const int listed = sim->invocationsWith({"devices"}).size();
    QTRY_VERIFY_WITH_TIMEOUT(sim->invocationsWith({"devices"}).size() > listed, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 5000);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    QVERIFY_SEEN(waitForSettledPicture(waitForDevice(mainWindow->devices(), serial)));
}

void TestDevice::unitEndingMidStreamFreesTheSerial()
{
    // The glasses end by themselves during the stream, and nobody closes the window.
    sim->setGlasses(serial, {{"name", "Demo_Unit"}, {"stopAfter", 20}});
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    // Attached right after connecting, before the event loop has run, so no early signal can be
    // missed.
    QSignalSpy disconnected(device.data(), &Device::deviceDisconnect);
    QPointer<VideoForm> form = DeviceSession::windowOf(device);
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 15000);
    QCOMPARE(disconnected.size(), 1);
    QVERIFY(form.isNull());
    QVERIFY(!registry->hasDevices());
    // Without stopAfter the second connection can last. It uses the same parameters and serial,
    // which the registry would not have free if the first had left its entry behind.
    sim->setGlasses(serial, {{"name", "Demo_Unit"}});
    QVERIFY(registry->connectDevice(params));
    QVERIFY_SEEN(waitForSettledPicture(registry->device(serial)));
    registry->closeAllDevices();
}

void TestDevice::closingTheProgressDialogEndsAFailedConnection()
{
    sim->setGlasses(serial, {{"neverConnect", true}});
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    // The server has to be running before the wait below, so that the 1500 ms cover the accept
    // wait and not the push.
    QTRY_VERIFY_WITH_TIMEOUT(!sim->invocationsWith({"app_process"}).isEmpty(), 5000);
    QTest::qWait(1500); // the accept time-out has passed: nothing else would end it
    QVERIFY(device);
    QVERIFY(DeviceSession::of(device)->connectingDialog()->isVisible());
    // Closing the dialog is the user's way to give up. It must end the Device and free its place
    // in the registry, not merely hide the dialog.
    DeviceSession::of(device)->connectingDialog()->close();
    QTRY_VERIFY(device.isNull());
    QVERIFY(!registry->hasDevices());
}

void TestDevice::screenshot()
{
    const QString folder = QDir::homePath() + "/shots";
    QVERIFY(QDir().mkpath(folder));
    Config::instance().setScreenshotPath(folder);
    Device::DeviceParams params;
    params.serial = serial;
    params.mirroring.maxSize = 1080;
    // The label's space turns into an underscore in the file name that is checked below.
    params.deviceLabel = "Demo Unit";
    QVERIFY(registry->connectDevice(params));
    Device *device = registry->device(serial);
    QVERIFY_SEEN(waitForSettledPicture(device));

    MessageBoxWatcher boxes;
    QVERIFY(device->onScreenshot());
    QTRY_COMPARE(boxes.texts.size(), 1); // the box opens without an event loop of its own
    QCOMPARE(boxes.titles.first(), QString("Teskra View"));
    QVERIFY2(boxes.texts.first().startsWith("Screenshot saved to: " + folder + "/TeskraView_Demo_Unit_"),
             qPrintable(boxes.texts.first()));
    // The box is the only place that tells the test the full file name, so the path is cut out of
    // its text.
    const QString path = boxes.texts.first().mid(QString("Screenshot saved to: ").size());
    QVERIFY(path.endsWith(".png"));
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png")); // lossless, whatever the name says
    const QImage image = reader.read();
    QVERIFY(!image.isNull());
    // The saved picture must have the size of the stream's frame, whatever size the window has on
    // the screen.
    const QSize frame = DeviceSession::windowOf(device)->findChild<QYUVOpenGLWidget *>("videoWidget")->frameSize();
    QCOMPARE(image.size(), frame);
    for (int area = 0; area < 4; ++area) {
        const QColor saved = image.pixelColor(TestPicture::areaRect(frame, area).center());
        // The scaler uses the BT.601 studio-range matrix, the view a full-range one: compare
        // with a tolerance that covers both.
        QVERIFY2(closeTo(saved, expectedAreaColour(area), 40), qPrintable(describe(saved)));
    }
    registry->closeAllDevices();
}

void TestDevice::screenshotIntoUnwritableFolder()
{
    // Nothing can be created under /proc, not even by root, so saving fails whatever account runs
    // the tests. An ordinary folder without write permission would not stop root.
    Config::instance().setScreenshotPath("/proc/teskra-no-such-folder");
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry->connectDevice(params));
    Device *device = registry->device(serial);
    QVERIFY_SEEN(waitForSettledPicture(device));
    MessageBoxWatcher boxes;
    QVERIFY(!device->onScreenshot());
    QTRY_COMPARE(boxes.titles, QStringList{"Save Error"});
    QVERIFY(boxes.texts.first().startsWith("Teskra View could not save the screenshot."));
    registry->closeAllDevices();
}

void TestDevice::screenshotBeforeFirstPicture()
{
    const QString folder = QDir::homePath() + "/early";
    QVERIFY(QDir().mkpath(folder));
    Config::instance().setScreenshotPath(folder);
    // The unit never connects, so there is no picture to save. The call must then return false
    // without a box and without leaving a file, unlike a failed save, which tells the user.
    sim->setGlasses(serial, {{"neverConnect", true}});
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry->connectDevice(params));
    MessageBoxWatcher boxes;
    QVERIFY(!registry->device(serial)->onScreenshot());
    // Boxes open from the event loop, so it gets a moment to run; checked at once, the list would
    // be empty in any case.
    QTest::qWait(100);
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY(QDir(folder).isEmpty());
    registry->closeAllDevices();
}

void TestDevice::viewTwiceOpensOneWindow()
{
    openMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 5000);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    // The second click comes while the first connection is still being made, before there is any
    // picture.
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    Device *device = waitForDevice(mainWindow->devices(), serial);
    QVERIFY_SEEN(waitForSettledPicture(device));
    int windows = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // The cast gives null for windows of other kinds, and hidden ones are left out, so the sum
        // is the number of device windows on the screen. The single push below shows that the
        // second click started no run of its own either.
        windows += qobject_cast<VideoForm *>(widget) && widget->isVisible() ? 1 : 0;
    }
    QCOMPARE(windows, 1);
    QCOMPARE(sim->invocationsWith({"push"}).size(), 1);
}

void TestDevice::registryRefusals()
{
    Device::DeviceParams params;
    // A serial that is blank or empty is refused by the call itself and leaves no entry. The case
    // after these is different: the call accepts it, and the connection ends later from the event
    // loop.
    params.serial = "   ";
    QVERIFY(!registry->connectDevice(params));
    params.serial.clear();
    QVERIFY(!registry->connectDevice(params));
    QVERIFY(!registry->hasDevices());
    // Without a window, a connection must record; one that does not ends at once.
    params.serial = serial;
    params.showVideo = false;
    QTest::ignoreMessage(QtCriticalMsg, "not display must be recorded");
    QVERIFY(registry->connectDevice(params));
    QTRY_VERIFY(!registry->hasDevices());
}

void TestDevice::serverThatCannotStartIsTold()
{
    if (SimulatedAdb::isReal()) {
        QSKIP("the simulated adb's hang on reverse times the moment the server's adb starts");
    }
    // The reverse tunnel answers late; meanwhile the process runs out of descriptors, so the
    // adb that would host the server cannot be started.
    sim->setFaults({{"hang", QJsonObject{{"reverse", 1500}}}});
    Device::DeviceParams params;
    params.serial = serial;
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    Device::EndReason reason = Device::EndNone;
    QString cause;
    // The Device is deleted soon after it ends, so the reason and the cause are copied out while
    // the signal is delivered.
    connect(device.data(), &Device::connectionEnded, this,
            [&](const QString &, Device::EndReason endReason, const QString &endCause) {
                reason = endReason;
                cause = endCause;
            });
    // Once the reverse command has been seen, its answer is still up to 1500 ms away. The shortage
    // has to begin inside that gap: earlier, the reverse command itself could not start, and
    // later, the server's adb would already run.
    QTRY_VERIFY_WITH_TIMEOUT(!sim->invocationsWith({"reverse"}).isEmpty(), 10000);
    {
        // Lasts to the end of this block, so descriptors are available again for the checks that
        // follow it. Inside the block the test only watches a variable set by the signal.
        DescriptorShortage shortage;
        QVERIFY2(shortage.isInPlace, strerror(errno));
        QTRY_VERIFY_WITH_TIMEOUT(reason != Device::EndNone, 10000);
    }
    QCOMPARE(reason, Device::EndStartFailed);
    // The cause must carry the system's own text for a process that has too many files open, so
    // that the user learns why adb could not start.
    QVERIFY2(cause.startsWith("Could not start the server on the glasses: adb could not be started") &&
                 cause.contains(strerror(EMFILE)),
             qPrintable(cause));
    QTRY_VERIFY(!registry->hasDevices());
}

void TestDevice::registryLimitIsSeventeen()
{
    // Connections that stay in their first step: the push hangs.
    QJsonObject hang{{"push", 60000}};
    sim->setFaults({{"hang", hang}});
    for (int i = 0; i < 17; ++i) {
        Device::DeviceParams params;
        // The number is padded to two digits, giving UNIT00 to UNIT16: seventeen serials that
        // differ, as the limit counts separate units. UNIT17 is thus the eighteenth.
        params.serial = QString("UNIT%1").arg(i, 2, 10, QChar('0'));
        QVERIFY2(registry->connectDevice(params), qPrintable(params.serial));
    }
    Device::DeviceParams extra;
    extra.serial = "UNIT17";
    QTest::ignoreMessage(QtInfoMsg, "over the maximum number of connections");
    QVERIFY(!registry->connectDevice(extra));
    registry->closeAllDevices();
    // Read without running the event loop in between, so closing must empty the registry at once.
    // The same unit is then accepted, which shows that it was refused for the number of
    // connections and not for its serial.
    QVERIFY(!registry->hasDevices());
    QVERIFY(registry->connectDevice(extra));
    registry->closeAllDevices();
}

void TestDevice::stopAllDevices()
{
    const QString other =
        sim->addUsbUnit("DEF456", "Other_Unit", {{"name", "Other_Unit"}, {"width", 640}, {"height", 480}});
    openMainWindow();
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial) && viewButton(other), 5000);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    QVERIFY_SEEN(waitForSettledPicture(waitForDevice(mainWindow->devices(), serial)));
    // Connections are opened one after another: the tunnel port is free again now.
    QTest::mouseClick(viewButton(other), Qt::LeftButton);
    QVERIFY_SEEN(waitForSettledPicture(waitForDevice(mainWindow->devices(), other)));
    // Fetched while both connections are open, because the windows can no longer be looked up
    // through the registry after the action has emptied it.
    QPointer<VideoForm> first = DeviceSession::windowOf(mainWindow->devices().device(serial));
    QPointer<VideoForm> second = DeviceSession::windowOf(mainWindow->devices().device(other));

    auto *stop = mainWindow->findChild<QAction *>("actionStop_all_Devices");
    // The log names the end in words (the test fails when a line is not seen exactly so).
    for (const QString &unit : {serial, other}) {
        QTest::ignoreMessage(QtInfoMsg, qPrintable("Connection to " + unit + " ends: closed from the device list"));
    }
    stop->trigger();
    // The registry is empty and the windows are gone at once; the objects follow.
    QVERIFY(!mainWindow->devices().hasDevices());
    QVERIFY(!first->isVisible());
    QVERIFY(!second->isVisible());
    QTRY_VERIFY(first.isNull());
    QTRY_VERIFY(second.isNull());
}

void TestDevice::closeWarning()
{
    openMainWindow();
    // Turned back on for this test, so that closing really deletes the window and the pointer to
    // it becomes null.
    mainWindow->setAttribute(Qt::WA_DeleteOnClose, true);
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 5000);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    QPointer<Device> device = waitForDevice(mainWindow->devices(), serial);
    QVERIFY_SEEN(waitForSettledPicture(device));

    // Cancel keeps everything open. The question has no event loop of its own: the close is
    // refused at once, and the answer comes from this test's loop.
    MessageBoxWatcher boxes(QMessageBox::Cancel);
    QVERIFY(!mainWindow->close());
    QTRY_COMPARE(boxes.texts, QStringList{"You have Smart Glasses connected."});
    QCOMPARE(boxes.informativeTexts.first(),
             QString("Closing this window will close all Teskra View windows. Are you sure you want to continue?"));
    QCOMPARE(boxes.titles.first(), QString("Teskra View"));
    QVERIFY(mainWindow && mainWindow->isVisible());
    QVERIFY(device && DeviceSession::windowOf(device)->isVisible());

    // Yes closes the main window and with it every connection, and is remembered.
    boxes.setAnswer(QMessageBox::Yes);
    // The result is not looked at: the question comes first, and the window goes once Yes has been
    // delivered through the event loop.
    mainWindow->close();
    QTRY_VERIFY(mainWindow.isNull());
    QTRY_VERIFY(device.isNull());
    QCOMPARE(boxes.texts.size(), 2);
    QCOMPARE(QSettings().value("UserWasWarnedAboutClosing").toBool(), true);

    // Never asked again.
    openMainWindow();
    mainWindow->setAttribute(Qt::WA_DeleteOnClose, true);
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(serial), 5000);
    QTest::mouseClick(viewButton(serial), Qt::LeftButton);
    // A connection has to be open again here, as the question is about connected glasses; without
    // one, its absence would prove nothing. The count of two boxes must then stay as it is.
    QVERIFY_SEEN(waitForSettledPicture(waitForDevice(mainWindow->devices(), serial)));
    QVERIFY(mainWindow->close());
    QCOMPARE(boxes.texts.size(), 2);
}

void TestDevice::recordingInTheRunningConnection()
{
    // Set before recording starts, as the file name checked at the end must lie in this folder.
    Config::instance().setRecordPath(QDir::homePath());
    Device::DeviceParams params;
    params.serial = serial;
    params.deviceLabel = "Demo Unit";
    QVERIFY(registry->connectDevice(params));
    QPointer<Device> device = registry->device(serial);
    QVERIFY_SEEN(waitForSettledPicture(device));
    QVERIFY(!DeviceSession::windowOf(device)->isRecording());
    QSignalSpy disconnected(device.data(), &Device::deviceDisconnect);
    device->onRecordVideo();
    // Leaves time for a reconnect to show itself. The checks below then require the same Device
    // object, no disconnect signal and still one server start, so recording must have begun inside
    // the running connection.
    QTest::qWait(200);
    QCOMPARE(disconnected.size(), 0);
    QCOMPARE(registry->device(serial), device.data());
    QCOMPARE(sim->invocationsWith({"app_process"}).size(), 1); // no new start on the unit
    // Named as a screenshot of the unit is.
    const QString file = device->deviceParams().recordFile;
    QVERIFY2(file.startsWith(QDir::homePath() + "/TeskraView_Demo_Unit_") && file.endsWith(".mp4"), qPrintable(file));
    registry->closeAllDevices();
}

// The include after this line is needed because the class with Q_OBJECT is defined in a .cpp file:
// its generated code has to be compiled here, or the program would not link.
TESKRA_TEST_MAIN(TestDevice)
#include "tst_device.moc"
