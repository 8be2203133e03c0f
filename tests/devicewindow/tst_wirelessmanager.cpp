/*
 * Drives WirelessManager through the move from USB to network and judges it from outside: by the
 * adb commands recorded in sim, the visible windows and dialogs, and the message boxes that
 * answerer collects. init() gives each test a unit with a Wi-Fi address and a new answerer, on
 * which the box counts rely. Faults are set before the step they are meant for, as they decide how
 * the simulated adb answers. Managers delete themselves when their attempt fails or their
 * connection ends, so the tests hold them in a QPointer or let go of them.
 */
#include "adb/adbprocess.h"
#include "app/config.h"
#include "common/connectiontest.h"
#include "common/expectedoptions.h"
#include "common/messageboxwatcher.h"
#include "common/picturewait.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "devicewindow/wirelessmanager.h"
#include "video/qyuvopenglwidget.h"

#include <QAction>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QToolButton>

namespace {
// This names the unit to sim only. Commands and lookups use usbSerial, which addUsbUnit() returns
// and which need not be the same text.
const QString usbName = "ABC123";

// The box texts are compared in full, so any change of wording in the application has to be made
// here too.
const QString confirmText = "Wireless Reconnect";
const QString confirmInformative =
    "You are about to wirelessly reconnect to your Smart Glasses. This will require the existing connection to "
    "your Smart Glasses to close, are you sure you want to continue?";
const QString failureText = "Unable to Wirelessly Connect";
const QString noAddressInformative =
    "Teskra View was unable to find your Smart Glasses' IP Address. Please make sure your Smart Glasses are "
    "connected to the same network as this computer.";
const QString refusedInformative =
    "Teskra View was refused from wirelessly connecting to your Smart Glasses. Please make sure ADB over TCP is "
    "enabled in your Smart Glasses' settings before trying again.";
const QString timedOutInformative =
    "Teskra View was unable to locate your Smart Glasses on your network. Please make sure this computer is on "
    "the same network as your Smart Glasses, and make sure this is not a \"guest\" network.";
// Stands for failures that are neither a missing address nor a refused or timed out connect, such
// as a crashed address query or a failed switch to TCP mode.
const QString genericInformative =
    "Teskra View was unable to wirelessly connect to your Smart Glasses. Your Smart Glasses may not be connected "
    "to the same network.";

using SeenBox = MessageBoxWatcher::SeenBox;

// Answers every modal message box and remembers what each looked like.
class BoxAnswerer : public MessageBoxWatcher
{
public:
    // Yes holds until setAnswer() replaces it, so a confirmation is accepted unless the test asks
    // for something else.
    BoxAnswerer()
        : MessageBoxWatcher(QMessageBox::Yes)
    { }
};

// The title must match exactly, so a window whose title carries a key map note is not found under
// the plain one. Hidden windows are left out, because a closed one may still exist for a while.
// The pointers are bare: keep one in a QPointer if events run before its next use.
QList<VideoForm *> visibleWindows(const QString &title)
{
    QList<VideoForm *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *form = qobject_cast<VideoForm *>(widget);
        if (form && form->isVisible() && form->windowTitle() == title) {
            found << form;
        }
    }
    return found;
}

// Returns null when no such dialog is visible, so the tests use it both to wait for the dialog and
// to prove that it is gone.
QProgressDialog *connectingDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QProgressDialog *>(widget);
        if (dialog && dialog->isVisible() && dialog->labelText() == "Connecting...") {
            return dialog;
        }
    }
    return nullptr;
}

// Finds the action by its full menu text, including the mnemonic sign and the dots; another text
// makes this return null.
QAction *reconnectAction(VideoForm *form)
{
    for (QAction *action : form->findChildren<QAction *>()) {
        if (action->text() == "&Reconnect Wirelessly...") {
            return action;
        }
    }
    return nullptr;
}
} // namespace

// Moving a USB unit onto the network, against the simulated adb and glasses (or, with
// TESKRA_TEST_ADB=real, through the real adb and an emulated unit).
class TestWirelessManager : public ConnectionTest
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void reconnectFromDeviceWindow();
    void confirmationAndBusyMark();
    void networkConnectionOutlivesTheAttempt_data();
    void networkConnectionOutlivesTheAttempt();
    void networkConnectionGetsTheMirroringChoices_data();
    void networkConnectionGetsTheMirroringChoices();
    void failures_data();
    void failures();
    void endsWithoutAdbCommand_data();
    void endsWithoutAdbCommand();

private:
    void setWlan(const QString &address);
    VideoForm *openUsbWindow();
    // The words need not be the whole command: {"shell", "ip"} also matches the query that starts
    // with "-s" and a serial. The count covers the whole log, including what opening a USB window
    // added.
    int count(const QStringList &words) const { return sim->invocationsWith(words).size(); }

    QString usbSerial;     // the USB unit as adb knows it
    QString wlan;          // its Wi-Fi address
    QString networkSerial; // the network unit: wlan:5555
    QString networkTitle;

    void closeConnections() override;
    // Replaced in every init(), so the list of seen boxes starts empty for each test and each data
    // row.
    QScopedPointer<BoxAnswerer> answerer;
};

void TestWirelessManager::init()
{
    ConnectionTest::init();
    // The serial must be known before setWlan() below, which finds the unit's folder by it.
    usbSerial = sim->addUsbUnit(usbName, "Demo_Unit", {{"name", "Demo_Unit"}, {"width", 1280}, {"height", 720}});
    // The emulated unit is given its address at its start; the simulated one reads it.
    wlan = SimulatedAdb::isReal() ? sim->wlanOf(usbName) : QString("192.168.1.20");
    if (!SimulatedAdb::isReal()) {
        setWlan(wlan);
    }
    // 5555 is the port that the unit is switched to by the tcpip command, and address and port
    // together are the serial adb uses for a network unit.
    networkSerial = wlan + ":5555";
    networkTitle = "Demo_Unit: " + networkSerial;
    answerer.reset(new BoxAnswerer);
}

// The answerer goes last, so that a box opened while the connections are being closed is still
// answered.
void TestWirelessManager::cleanup()
{
    ConnectionTest::cleanup();
    answerer.reset();
}

// Closes device windows wherever they were registered: a manager without setRegistry() keeps its
// connection in a registry of its own, which the test's registry knows nothing about.
void TestWirelessManager::closeConnections()
{
    ConnectionTest::closeConnections();
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<VideoForm *>(widget)) {
            widget->close();
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(networkTitle).isEmpty(), 5000);
    QVERIFY(!connectingDialog());
}

// An empty address removes the entry, which makes the unit one without Wi-Fi. The other entries
// are read first and written back unchanged. This works on the simulated unit's file only.
void TestWirelessManager::setWlan(const QString &address)
{
    QFile file(sim->unitFolder(usbSerial) + "/info.json");
    // A failed check leaves this helper but not its caller; the test is marked as failed all the
    // same.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
    // The same QFile is opened again below, and open() fails on a file that is still open.
    file.close();
    if (address.isEmpty()) {
        info.remove("wlan");
    } else {
        info.insert("wlan", address);
    }
    // Without wlan the text is shorter than before, so the old content has to go or its tail would
    // spoil the JSON.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The destructor of file flushes and closes it on return, so the content is complete before
    // the next adb command reads it.
    file.write(QJsonDocument(info).toJson());
}

// Opens the unit in the test's registry and waits for its picture. If that fails, what was seen
// instead is logged and the caller's check of the pointer ends the test.
VideoForm *TestWirelessManager::openUsbWindow()
{
    Device::DeviceParams params;
    params.serial = usbSerial;
    const PictureWait opened = openUnit(params);
    if (!opened) {
        qWarning("the USB unit's window: %s", qPrintable(opened.seen));
    }
    return opened.window;
}

// The whole road: a mirrored USB unit, the menu action, and a mirrored network unit in a
// window of its own, while the USB connection ends with the unit's switch to TCP mode.
void TestWirelessManager::reconnectFromDeviceWindow()
{
    // The window is destroyed in the course of the test, when the USB connection ends; the
    // QPointer turns null then, and that is waited for below.
    QPointer<VideoForm> usbWindow = openUsbWindow();
    QVERIFY(usbWindow);
    // Taken after the USB window has opened, so that its own commands, a server start among them,
    // stay out of the order check.
    const int commandsBefore = sim->invocations().size();
    // A slow address query, so that the progress dialog can be seen at its start.
    sim->setFaults({{"hang", QJsonObject{{"ip", 600}}}});

    answerer->setAnswer(QMessageBox::Yes);
    reconnectAction(usbWindow)->trigger();
    // The confirmation opens without an event loop of its own: the answer comes from here.
    QTRY_COMPARE_WITH_TIMEOUT(answerer->boxes.size(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(connectingDialog(), 5000);
    QProgressDialog *dialog = connectingDialog();
    QVERIFY(dialog);
    // Still 0 because the address query is held up for 600 ms and no step has finished.
    QCOMPARE(dialog->value(), 0);
    QVERIFY(!dialog->findChild<QProgressBar *>()->isTextVisible());

    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(networkTitle).size(), 1, 15000);
    QPointer<VideoForm> networkWindow = visibleWindows(networkTitle).first();
    QTRY_VERIFY_WITH_TIMEOUT(showsPicture(networkWindow), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(usbWindow.isNull(), 5000);
    // The USB connection reported its end; the network one joined the window's registry.
    QVERIFY(!registry->device(usbSerial));
    // Under the serial the device list names the unit by, so that VIEW on its row finds it.
    QVERIFY(registry->device(networkSerial));
    QVERIFY(!connectingDialog());
    QCOMPARE(answerer->boxes.size(), 1); // no failure box

    // The three steps in order, then the server start on the network unit.
    const QList<QStringList> commands = sim->invocations().mid(commandsBefore);
    // Compares complete argument lists and returns the first match, or -1. A retried connect
    // therefore counts with its first try.
    auto indexOf = [&commands](const QStringList &args) {
        for (int i = 0; i < commands.size(); ++i) {
            if (commands.at(i) == args) {
                return i;
            }
        }
        return -1;
    };
    const int query = indexOf({"-s", usbSerial, "shell", "ip", "-f", "inet", "addr", "show", "wlan0"});
    const int tcpMode = indexOf({"-s", usbSerial, "tcpip", "5555"});
    const int connect = indexOf({"connect", networkSerial});
    // With the query at 0 or later, the two comparisons below also catch a missing command, since
    // -1 is never greater.
    QVERIFY(query >= 0);
    QVERIFY(tcpMode > query);
    QVERIFY(connect > tcpMode);
    bool serverOnAddress = false;
    // The search starts after the connect, and the first two arguments must name the network unit,
    // so a server started over USB cannot pass for this one.
    for (int i = connect + 1; i < commands.size(); ++i) {
        serverOnAddress = serverOnAddress ||
            (commands.at(i).mid(0, 2) == QStringList{"-s", networkSerial} && commands.at(i).contains("app_process"));
    }
    QVERIFY(serverOnAddress);
    QVERIFY(SimulatedAdb::processAlive(sim->glassesPid(networkSerial)));

    // Closing the window must also end the server on the unit, not just the picture on this side.
    networkWindow->close();
    QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(sim->glassesPid(networkSerial)), 5000);
}

// Follows one action through five boxes: a cancelled confirmation, a confirmation and its failure,
// then another confirmation and its failure. The count of address queries goes 0, 1, 2 alongside,
// which shows which triggers really started an attempt.
void TestWirelessManager::confirmationAndBusyMark()
{
    QPointer<VideoForm> usbWindow = openUsbWindow();
    QVERIFY(usbWindow);
    QAction *action = reconnectAction(usbWindow);
    QVERIFY(action);
    // Every attempt here ends for want of an address, after a while.
    sim->setFaults({{"ip", "noinet"}, {"hang", QJsonObject{{"ip", 1500}}}});
    const QStringList query{"shell", "ip"};

    answerer->setAnswer(QMessageBox::Cancel);
    action->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(answerer->boxes.size(), 1, 5000);
    const SeenBox confirm = answerer->boxes.first();
    QCOMPARE(confirm.title, QString("Teskra View"));
    QCOMPARE(confirm.text, confirmText);
    QCOMPARE(confirm.informativeText, confirmInformative);
    QCOMPARE(confirm.buttons, QMessageBox::Yes | QMessageBox::Cancel);
    QCOMPARE(confirm.defaultButton, QMessageBox::Cancel);
    // Cancel must leave no trace: no progress dialog and no adb command.
    QVERIFY(!connectingDialog());
    QCOMPARE(count(query), 0);

    answerer->setAnswer(QMessageBox::Yes);
    action->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(answerer->boxes.size(), 2, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(connectingDialog(), 5000);
    // Waits until the query is really running. It then hangs for 1500 ms, which leaves time to
    // trigger the action again while the attempt is busy.
    QTRY_COMPARE_WITH_TIMEOUT(count(query), 1, 5000);

    // While the attempt runs, the action does nothing: no box, no second query.
    action->trigger();
    QTest::qWait(300); // longer than the box watcher takes to see a box
    QCOMPARE(answerer->boxes.size(), 2);

    QTRY_COMPARE_WITH_TIMEOUT(answerer->boxes.size(), 3, 10000);
    QCOMPARE(answerer->boxes.last().informativeText, noAddressInformative);
    QTRY_VERIFY_WITH_TIMEOUT(!connectingDialog(), 2000);

    // The failure cleared the busy mark: the action asks again and starts a new attempt.
    action->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(answerer->boxes.size(), 4, 5000);
    QCOMPARE(answerer->boxes.last().text, confirmText);
    QTRY_COMPARE_WITH_TIMEOUT(answerer->boxes.size(), 5, 10000);
    QCOMPARE(answerer->boxes.last().informativeText, noAddressInformative);
    // Four triggers but two queries: the cancelled one and the one during the busy time added
    // none.
    QCOMPARE(count(query), 2);
    // Without an address the switch to TCP mode is not attempted. It would have ended the USB
    // connection with nothing to replace it.
    QCOMPARE(count({"tcpip"}), 0);
    QVERIFY(usbWindow); // the USB connection was never touched
}

void TestWirelessManager::networkConnectionOutlivesTheAttempt_data()
{
    QTest::addColumn<bool>("refusedAtFirst");
    QTest::newRow("connects at once") << false;
    QTest::newRow("refused while the daemon restarts") << true;
}

// Started straight from the manager: the network connection opens, the manager stays while
// it lives (its registry replaces it by a recording one) and ends with it.
void TestWirelessManager::networkConnectionOutlivesTheAttempt()
{
    QFETCH(bool, refusedAtFirst);
    if (refusedAtFirst && SimulatedAdb::isReal()) {
        QSKIP("adb connect is answered by the real adb itself: a refusal cannot be arranged");
    }
    if (refusedAtFirst) {
        sim->setFaults({{"connect", "refused"}});
    }
    // No registry is set, so the manager keeps the connection in its own and has to live as long
    // as the connection does.
    QPointer<WirelessManager> manager = new WirelessManager;
    // The spy is connected before the start so that no early result can be missed.
    QSignalSpy results(manager.data(), &WirelessManager::wirelessManagerProcessResult);
    manager->startWirelessConnect(usbSerial);
    if (refusedAtFirst) {
        // At least one refusal must have happened before the fault is lifted, or this row would
        // test the same as the other. The manager's default grace time has to outlast the 700 ms
        // that follow.
        QTRY_VERIFY_WITH_TIMEOUT(count({"connect"}) >= 1, 5000);
        QTest::qWait(700); // the daemon comes up while the connect is being retried
        sim->setFaults({});
    }

    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(networkTitle).size(), 1, 15000);
    QPointer<VideoForm> window = visibleWindows(networkTitle).first();
    QTRY_VERIFY_WITH_TIMEOUT(showsPicture(window), 15000);
    // Success is not reported by this signal: the count stays 0 here and also after the window has
    // closed.
    QCOMPARE(results.size(), 0);
    QVERIFY(answerer->boxes.isEmpty());
    QVERIFY(!connectingDialog());
    if (SimulatedAdb::isReal()) {
        // The emulated unit listens on its address a moment after the switch, as a real one
        // does: the first connect may be refused and tried again.
        QVERIFY(count({"connect", networkSerial}) >= 1);
    } else {
        // One connect when it is accepted at once, more than one when it was refused at first.
        QCOMPARE(count({"connect"}) > 1, refusedAtFirst);
    }
    QVERIFY(manager);

    // A recording starts in the running connection, which the manager's registry still holds.
    const QStringList serverOnAddress{"-s", networkSerial, "app_process"};
    QCOMPARE(count(serverOnAddress), 1);
    window->findChild<QToolButton *>("recordBtn")->click();
    // Gives a restart of the connection time to show up before the checks below rule it out.
    QTest::qWait(300);
    QVERIFY(window && window->isVisible() && window->isRecording());
    // A second server start on this address would mean that the recording had opened a connection
    // of its own.
    QCOMPARE(count(serverOnAddress), 1);
    QVERIFY(manager);

    // The window ends the connection, and with it the manager loses its reason to stay and deletes
    // itself.
    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(manager.isNull(), 5000);
    QCOMPARE(results.size(), 0);
}

void TestWirelessManager::networkConnectionGetsTheMirroringChoices_data()
{
    QTest::addColumn<QVariantMap>("stored"); // keys of the "Preferences" group
    QTest::addColumn<bool>("keyMap");        // a key map is remembered for the network unit
    QTest::addColumn<QString>("options");

    // optionsWith() names only what differs from the usual options. String values carry their own
    // quotes, while true is bare.
    QTest::newRow("nothing chosen: the network's bit rate")
        << QVariantMap() << false << optionsWith({{"bitRate", "\"4000000\""}});
    // The stored 16000000 must win over the 4000000 that a network connection gets when nothing is
    // chosen.
    QTest::newRow("size, bit rate and touches chosen, a key map remembered")
        << QVariantMap{{"MaxSize", 480}, {"BitRate", 16000000}, {"ShowTouches", true}} << true
        << optionsWith({{"maxSize", "\"480\""}, {"bitRate", "\"16000000\""}, {"showTouches", "true"}});
}

// The network connection opens as VIEW on its row would open it.
void TestWirelessManager::networkConnectionGetsTheMirroringChoices()
{
    QFETCH(QVariantMap, stored);
    QFETCH(bool, keyMap);
    QFETCH(QString, options);
    QSettings settings;
    settings.beginGroup("Preferences");
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        settings.setValue(it.key(), it.value());
    }
    settings.endGroup();
    // Writes the values out before the manager starts, so that they are there for any other
    // QSettings object.
    settings.sync();
    // Stored under the network serial, not the USB one: the key map has to be looked up for the
    // unit under its new name.
    if (keyMap) {
        Config::instance().setKeyMapFile(networkSerial,
                                         TestEnvironment::sourceDir() + "/resources/share/keymap/tap-grid.json");
    }

    // Not deleted here, as the manager ends by itself. It gets the test's registry so that the new
    // device can be looked up below.
    auto *manager = new WirelessManager;
    manager->setRegistry(registry.data());
    // The second argument becomes the first part of the unit's name; the network serial follows it
    // in brackets.
    manager->startWirelessConnect(usbSerial, "Demo Unit");
    const QStringList serverOnAddress{"-s", networkSerial, "app_process"};
    QTRY_VERIFY_WITH_TIMEOUT(count(serverOnAddress) == 1, 15000);
    // The options are the last argument of the server's command line.
    QCOMPARE(sim->invocationsWith(serverOnAddress).last().last(), options);
    Device *device = registry->device(networkSerial);
    QVERIFY(device);
    QCOMPARE(device->unitName(), "Demo Unit (" + networkSerial + ")");
    // Key map text must be present exactly when a map was remembered, hence the negation.
    QCOMPARE(device->deviceParams().keyMapText.isEmpty(), !keyMap);
    // The window shows the key map's state.
    const QString title =
        networkTitle + (keyMap ? QString::fromUtf8(" \u2014 Key map loaded (` starts game mode)") : "");
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(title).size(), 1, 15000);
    QVERIFY(answerer->boxes.isEmpty());
}

// Each row breaks one step and states how far the attempt gets. An address that cannot be read
// stops it before the switch, a failed switch stops it before the connect, and no row gets as far
// as a server start.
void TestWirelessManager::failures_data()
{
    QTest::addColumn<bool>("hasAddress"); // the unit reports its Wi-Fi address
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<QString>("informativeText"); // empty: no box
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<bool>("switchesToTcp");
    QTest::addColumn<int>("connects"); // -1: retried, more than one

    const QString generic = "Error while attempting ADB over TCP";
    const QString refused = "Device refused connection";
    const QString timedOut = "Connection to device timed out";
    // Ends with exit code 0 on purpose: the failure can then be recognised from the printed text
    // alone.
    auto answer = [](const QString &stdOut) { return QJsonObject{{"stdout", stdOut}, {"exit", 0}}; };

    QTest::newRow("no Wi-Fi address") << false << QJsonObject() << noAddressInformative << QString() << false << 0;
    QTest::newRow("Wi-Fi off, no inet line")
        << true << QJsonObject{{"ip", "noinet"}} << noAddressInformative << QString() << false << 0;
    // The word inet is there but no address follows it, so finding the word is not enough; the
    // result is the same as with no address.
    QTest::newRow("inet without digits") << true << QJsonObject{{"ip", answer("    inet /24 scope global wlan0\n")}}
                                         << noAddressInformative << QString() << false << 0;
    // Here the query itself fails, which gives the general text and not the one about a missing
    // address.
    QTest::newRow("no wlan0 interface") << true << QJsonObject{{"ip", "nointerface"}} << genericInformative << generic
                                        << false << 0;
    QTest::newRow("address query crashes")
        << true << QJsonObject{{"ip", "crash"}} << genericInformative << generic << false << 0;
    // 8000 ms is well beyond the step timeout of 2500 ms set in failures(). A query that runs out
    // of time counts as a general failure, unlike the hanging connect in the last row.
    QTest::newRow("address query hangs") << true << QJsonObject{{"hang", QJsonObject{{"ip", 8000}}}}
                                         << genericInformative << generic << false << 0;
    // The switch counts as sent although it fails, so the expected count of tcpip is 1 while no
    // connect follows.
    QTest::newRow("TCP mode fails") << true << QJsonObject{{"tcpip", true}} << genericInformative << generic << true
                                    << 0;
    // A refusal is tried again, because the unit's daemon may still be restarting after the
    // switch. Only when the grace time is over is it reported.
    QTest::newRow("connect refused") << true << QJsonObject{{"connect", "refused"}} << refusedInformative << refused
                                     << true << -1;
    QTest::newRow("connect refused, Windows code")
        << true
        << QJsonObject{{"connect",
                        answer("cannot connect to 192.168.1.20:5555: No connection could be made because "
                               "the target machine actively refused it. (10061)")}}
        << refusedInformative << refused << true << -1;
    // A timeout is final after one connect; a retry would only make the user wait for the same
    // answer again.
    QTest::newRow("connect timed out") << true << QJsonObject{{"connect", "timeout"}} << timedOutInformative << timedOut
                                       << true << 1;
    QTest::newRow("connect timed out, Windows code")
        << true
        << QJsonObject{{"connect",
                        answer("cannot connect to 192.168.1.20:5555: A connection attempt failed because "
                               "the connected party did not properly respond after a period of time, or "
                               "established connection failed because connected host has failed to "
                               "respond. (10060)")}}
        << timedOutInformative << timedOut << true << 1;
    QTest::newRow("connect fails otherwise")
        << true << QJsonObject{{"connect", "Network is unreachable"}} << genericInformative << generic << true << 1;
    // The manager's own step timeout ends this one, and it is reported just like a timeout that
    // adb prints.
    QTest::newRow("connect hangs") << true << QJsonObject{{"hang", QJsonObject{{"connect", 8000}}}}
                                   << timedOutInformative << timedOut << true << 1;
}

void TestWirelessManager::failures()
{
    QFETCH(bool, hasAddress);
    QFETCH(QJsonObject, faults);
    QFETCH(QString, informativeText);
    QFETCH(QString, logLine);
    QFETCH(bool, switchesToTcp);
    QFETCH(int, connects);
    if (SimulatedAdb::isReal()) {
        if (!hasAddress) {
            QSKIP("The emulated unit always reports the Wi-Fi address it was started with");
        }
        if (faults.contains("connect") || faults.value("hang").toObject().contains("connect")) {
            QSKIP("adb connect is answered by the real adb itself: its failures cannot be arranged");
        }
        if (faults.value("ip") == QJsonValue("crash")) {
            QSKIP("Only the simulated adb can crash in the middle of a command");
        }
    } else {
        // Set for every row, with an empty text where the unit is to have no address.
        setWlan(hasAddress ? wlan : QString());
    }
    sim->setFaults(faults);
    // ignoreMessage() also demands the message: the test fails if it does not come. Rows with an
    // empty line therefore register nothing.
    if (!logLine.isEmpty()) {
        QTest::ignoreMessage(QtDebugMsg, qPrintable(logLine));
    }

    QPointer<WirelessManager> manager = new WirelessManager;
    // Both limits are shortened for the test. 2500 ms is below the 8000 ms of the hanging
    // commands, and refused connects are retried for about 1000 ms, long enough for more than one
    // try.
    manager->setStepTimeoutMs(2500);
    manager->setRestartGraceMs(1000);
    QSignalSpy results(manager.data(), &WirelessManager::wirelessManagerProcessResult);
    manager->startWirelessConnect(usbSerial);
    // Checked without waiting: the dialog must be up when startWirelessConnect() returns.
    QVERIFY(connectingDialog());

    // A failed manager deletes itself. The spy keeps its recorded results, so they can be read
    // after that.
    QTRY_VERIFY_WITH_TIMEOUT(manager.isNull(), 15000);
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().first().value<WirelessManager::WIRELESSMANAGER_EXEC_RESULT>(),
             WirelessManager::WER_FAILED);
    QVERIFY(!connectingDialog());
    // The failure box opens without an event loop of its own and outlives the manager.
    QTRY_COMPARE_WITH_TIMEOUT(answerer->boxes.size(), 1, 5000);
    const SeenBox box = answerer->boxes.first();
    QCOMPARE(box.title, QString("Teskra View"));
    QCOMPARE(box.text, failureText);
    QCOMPARE(box.informativeText, informativeText);

    // The query is made once in every row; a failure of it is not retried.
    QCOMPARE(count({"-s", usbSerial, "shell", "ip"}), 1);
    QCOMPARE(count({"-s", usbSerial, "tcpip", "5555"}), switchesToTcp ? 1 : 0);
    if (connects < 0) {
        QVERIFY(count({"connect", networkSerial}) > 1);
    } else {
        QCOMPARE(count({"connect", networkSerial}), connects);
    }
    // No failure may lead to a server start or leave a network window behind.
    QCOMPARE(count({"app_process"}), 0);
    QVERIFY(visibleWindows(networkTitle).isEmpty());
}

void TestWirelessManager::endsWithoutAdbCommand_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("adbMissing");
    QTest::newRow("empty serial") << QString() << false;
    QTest::newRow("adb cannot be started") << usbSerial << true;
}

// Covers attempts that end before adb has run at all: one result is still reported and the manager
// still goes away, but without a failure box.
void TestWirelessManager::endsWithoutAdbCommand()
{
    QFETCH(QString, serial);
    QFETCH(bool, adbMissing);
    if (adbMissing) {
        // Turns from the simulated adb to the bundled one. The check below makes sure that no such
        // file exists, as the row would otherwise start a real adb.
        AdbProcess::fallBackToBundledAdb();
        QVERIFY(!QFile::exists(AdbProcess::adbPath()));
    }
    QPointer<WirelessManager> manager = new WirelessManager;
    QSignalSpy results(manager.data(), &WirelessManager::wirelessManagerProcessResult);
    manager->startWirelessConnect(serial);
    QTRY_VERIFY_WITH_TIMEOUT(manager.isNull(), 5000);
    QCOMPARE(results.size(), 1);
    QVERIFY(!connectingDialog());
    QVERIFY(answerer->boxes.isEmpty());
    QVERIFY(sim->invocations().isEmpty());
    // The choice of adb is shared by the whole process, so the simulated one is put back for
    // whatever runs next.
    if (adbMissing) {
        sim->install();
    }
}

TESKRA_TEST_MAIN(TestWirelessManager)
#include "tst_wirelessmanager.moc"
