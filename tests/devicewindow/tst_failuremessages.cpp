/*
 * Drives the real main window into one failure per data row and checks the message box that
 * results. init() lists a simulated unit and shows the window; a row names the user action, the
 * faults for the simulated adb, extra settings for the simulated glasses and the expected box.
 * failureMessage() plays the action, waits for the box, then checks whether the connection went
 * away or the device window carried on. Faults go in before the click when connecting itself must
 * fail, and after the window is up when a later job must. A separate test cancels a pending
 * connection and expects no box.
 */
#include "app/config.h"
#include "common/connectiontest.h"
#include "common/messageboxwatcher.h"
#include "common/picturewait.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/filetransferdialog.h"
#include "devicewindow/videoform.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QInputDialog>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>

namespace {
const QString serial = "ABC123";
const QString unit = "Demo Unit (ABC123)"; // the list's name for the unit, and its serial

// What the user does to meet the failure.
enum Action { View, ConnectOverNetwork, Record, DropApk };
} // namespace
// Lets the enum travel through addColumn<Action> and QFETCH, which store values as QVariant. The
// macro specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Action)

// Each failure the user can meet, through the real main window and device windows against
// the simulated adb and glasses: the one box it shows (cause -> text), and that a connection
// that failed has ended after it.
class TestFailureMessages : public ConnectionTest
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so a row starts
    // with a main window of its own.
    void init();
    void failureMessage_data();
    void failureMessage();
    void connectingDialogCancelEndsTheConnection();

private:
    QPushButton *viewButton();
    VideoForm *openWindow();

    void closeConnections() override;
    // Turns null by itself when the window is destroyed, which lets closeConnections() run again
    // without a double delete.
    QPointer<MainWindow> mainWindow;
};

void TestFailureMessages::init()
{
    ConnectionTest::init();
    // The underscore matters for the expected texts: the unit is added as "Demo_Unit" and the
    // boxes must call it "Demo Unit".
    sim->addUsbUnit(serial, "Demo_Unit", {{"name", "Demo_Unit"}, {"width", 1280}, {"height", 720}});
    mainWindow = new MainWindow;
    // Closing the window must not delete it; closeConnections() owns that step.
    mainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    mainWindow->show();
}

void TestFailureMessages::closeConnections()
{
    if (mainWindow) {
        // Devices go first, while the window that holds their manager still exists; the base class
        // then does its own closing.
        mainWindow->devices().closeAllDevices();
        delete mainWindow.data();
    }
    ConnectionTest::closeConnections();
}

QPushButton *TestFailureMessages::viewButton()
{
    // The buttons of a unit's row carry the serial as object name, so the text is what tells VIEW
    // from the others. The result is null as long as the unit is not listed, which callers use as
    // the condition to wait on.
    for (QPushButton *button : mainWindow->findChildren<QPushButton *>(serial)) {
        if (button->text() == "VIEW") {
            return button;
        }
    }
    return nullptr;
}

// Connects without any fault and returns the exposed device window, or null when the unit is not
// listed within 10 s, the window does not come, or it is not exposed. Callers set their faults
// afterwards, so that these hit the job and not the connection.
VideoForm *TestFailureMessages::openWindow()
{
    QElapsedTimer listed;
    listed.start();
    while (!viewButton() && listed.elapsed() < 10000) {
        // qWait runs the event loop; without it the list could not fill while this loop polls.
        QTest::qWait(20);
    }
    if (!viewButton()) {
        return nullptr;
    }
    viewButton()->click();
    WindowWanted wanted;
    wanted.picture = false;
    const PictureWait opened = waitForWindow(mainWindow->devices().device(serial), wanted);
    if (!opened) {
        qWarning("the window of %s: %s", qPrintable(serial), qPrintable(opened.seen));
        return nullptr;
    }
    return QTest::qWaitForWindowExposed(opened.window) ? opened.window.data() : nullptr;
}

void TestFailureMessages::failureMessage_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<QJsonObject>("glasses"); // settings of the simulated glasses, added
    QTest::addColumn<QString>("input");       // the address typed, for a network connect
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // a regular expression for the whole text
    QTest::addColumn<bool>("connectionEnds");

    // Escaping is needed because the column is a regular expression: left as it is, "(ABC123)"
    // would be a group and match "Demo Unit ABC123" without the brackets. The two openings differ
    // by how far the connection got: this one for failures while it is being set up, the next for
    // a session that stopped.
    const QString cannotConnect = QRegularExpression::escape("Could not connect to " + unit + ".\n");
    const QString ended = QRegularExpression::escape("The connection to " + unit + " ended.\n");
    const QJsonObject none;
    auto exact = [](const QString &text) { return QRegularExpression::escape(text); };

    QTest::newRow("push onto a read-only unit") << View << QJsonObject{{"push", true}} << none << ""
                                                << "Teskra View"
                                                << cannotConnect +
            exact("Could not copy the server to the glasses: remote couldn't create file: "
                  "Read-only file system.") << true;
    // A string fault stands for adb's own error output. The box is to show its tail alone: "adb:
    // error: failed to copy 'a' to 'b': " is dropped and a full stop added.
    QTest::newRow("push refused") << View
                                  << QJsonObject{{"push",
                                                  "adb: error: failed to copy 'a' to 'b': remote couldn't create file: "
                                                  "Permission denied"}}
                                  << none << ""
                                  << "Teskra View"
                                  << cannotConnect +
            exact("Could not copy the server to the glasses: remote couldn't create file: "
                  "Permission denied.")
                                  << true;
    QTest::newRow("adb crashes during the push")
        << View << QJsonObject{{"push", "crash"}} << none << ""
        << "Teskra View" << cannotConnect + exact("Could not copy the server to the glasses: adb ended unexpectedly.")
        << true;
    // With both ways failing, the text leads with the forward tunnel's error and puts the reverse
    // tunnel's reason, "closed", in brackets.
    QTest::newRow("both tunnels fail") << View << QJsonObject{{"reverse", true}, {"forward", true}} << none << ""
                                       << "Teskra View"
                                       << cannotConnect +
            exact("Could not open a tunnel to the glasses: cannot bind listener: Address already in "
                  "use (the reverse tunnel failed too: closed).")
                                       << true;
    QTest::newRow("server start aborts") << View << QJsonObject{{"server", true}} << none << ""
                                         << "Teskra View"
                                         << ended + exact("The server on the glasses stopped: Aborted.") << true;
    QTest::newRow("adb crashes hosting the server")
        << View << QJsonObject{{"server", "crash"}} << none << ""
        << "Teskra View" << ended + exact("The server on the glasses stopped: adb ended unexpectedly.") << true;
    QTest::newRow("information block short")
        << View << none << QJsonObject{{"infoBytes", 30}} << ""
        << "Teskra View"
        << cannotConnect + exact("The device information did not arrive within 3 s; the network link may be slow.")
        << true;
    QTest::newRow("stream error ends the session") << View << none << QJsonObject{{"garbageHeaderAt", 20}} << ""
                                                   << "Teskra View"
                                                   << ended +
            exact("The video stream from the glasses ended: the glasses sent a picture of 4.0 GiB, more than the 64 "
                  "MiB allowed.") << true;

    QTest::newRow("stream cut inside a picture")
        << View << none << QJsonObject{{"cutPayloadAt", 20}, {"holdOpen", true}} << ""
        << "Teskra View" << ended + exact("The video stream from the glasses ended in the middle of a picture.")
        << true;

    // Control connection, video connection and the server's adb command all end at once:
    // the server's end, the most telling, is the one told.
    QTest::newRow("unit ends everything at once")
        << View << none << QJsonObject{{"stopAfter", 30}} << ""
        << "Teskra View"
        << ended + exact("The server on the glasses stopped: it ended with exit code 0 without an error message.")
        << true;

    QTest::newRow("network connect refused")
        << ConnectOverNetwork << none << none << "192.168.1.99"
        << "Teskra View" << exact("Could not connect to 192.168.1.99: Connection refused.") << false;
    QTest::newRow("network connect timed out")
        << ConnectOverNetwork << QJsonObject{{"connect", "timeout"}} << none << "192.168.1.99"
        << "Teskra View" << exact("Could not connect to 192.168.1.99: Connection timed out.") << false;
    // The fault is keyed by the address with ":5555" appended, while the user types and the box
    // repeats the bare address. The simulated command exits with 0, so the failure has to be
    // recognised from its output and not from the exit code.
    QTest::newRow("network address not resolvable")
        << ConnectOverNetwork
        << QJsonObject{{"units",
                        QJsonObject{
                            {"not an address:5555",
                             QJsonObject{{"connect",
                                          QJsonObject{{"stdout",
                                                       "failed to resolve host: 'not an address': Name or service not "
                                                       "known\n"},
                                                      {"exit", 0}}}}}}}}
        << none << "not an address"
        << "Teskra View" << exact("Could not connect to not an address: Name or service not known.") << false;

    // The saved path has a temporary folder and a file name that differ from run to run, so this
    // row ends in a real pattern instead of escaped text.
    QTest::newRow("record folder not writable")
        << Record << none << none << ""
        << "Teskra View"
        << exact("Recording of " + unit + " stopped: No such file or directory\nNothing was saved to ") +
            ".*/no-such-folder/.*\\.mp4\\."
        << false;
    QTest::newRow("install refused by the package manager")
        << DropApk << QJsonObject{{"install", "INSTALL_FAILED_VERSION_DOWNGRADE"}} << none << ""
        << "Transfer Failure" << exact("Could not install app.apk on " + unit + ": INSTALL_FAILED_VERSION_DOWNGRADE")
        << false;
}

void TestFailureMessages::failureMessage()
{
    QFETCH(Action, action);
    QFETCH(QJsonObject, faults);
    QFETCH(QJsonObject, glasses);
    QFETCH(QString, input);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, connectionEnds);

    // Starts from the same name and size as init() and lays the row's settings over them; insert()
    // replaces a key that is already there.
    if (!glasses.isEmpty()) {
        QJsonObject settings{{"name", "Demo_Unit"}, {"width", 1280}, {"height", 720}};
        for (auto it = glasses.begin(); it != glasses.end(); ++it) {
            settings.insert(it.key(), it.value());
        }
        sim->setGlasses(serial, settings);
    }
    QTemporaryDir local;
    // Created before the action, so that a box shown early is recorded too.
    MessageBoxWatcher boxes;
    const QString shotFolder = qEnvironmentVariable("TESKRA_SCREENSHOT_DIR");
    // One row serves for the screenshot, and only when the environment variable names a folder.
    if (!shotFolder.isEmpty() && QString(QTest::currentDataTag()) == "push onto a read-only unit") {
        boxes.setOnShown([shotFolder](QMessageBox *box) {
            if (QTest::qWaitForWindowExposed(box)) {
                QTest::qWait(300);
            }
            QGuiApplication::primaryScreen()->grabWindow(0).save(shotFolder + "/failure-message.png");
        });
    }

    QPointer<Device> device;
    QPointer<VideoForm> form;
    switch (action) {
    case View:
        sim->setFaults(faults);
        QTRY_VERIFY_WITH_TIMEOUT(viewButton(), 10000);
        viewButton()->click();
        // Read straight after the click: the device must be registered by then, before the event
        // loop has had a chance to report the failure and remove it.
        device = mainWindow->devices().device(serial);
        QVERIFY(device);
        break;
    case ConnectOverNetwork: {
        sim->setFaults(faults);
        // The address dialog opens without an event loop of its own; it is answered a moment
        // later, from the loop of the wait below.
        QTimer::singleShot(200, this, [input]() {
            // Searches the top-level widgets because the dialog does not exist yet when the timer
            // is set up, so there is no pointer to capture.
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *dialog = qobject_cast<QInputDialog *>(widget)) {
                    dialog->setTextValue(input);
                    dialog->accept();
                }
            }
        });
        QAction *connect = nullptr;
        for (QAction *candidate : mainWindow->findChildren<QAction *>()) {
            if (candidate->objectName() == "actionConnect_over_Network") {
                connect = candidate;
            }
        }
        QVERIFY(connect);
        connect->trigger();
        break;
    }
    case Record:
        // The subfolder is never created inside the temporary directory, so opening the recording
        // file there fails.
        Config::instance().setRecordPath(local.path() + "/no-such-folder");
        form = openWindow();
        QVERIFY(form);
        device = mainWindow->devices().device(serial);
        sim->setFaults(faults);
        form->findChild<QToolButton *>("recordBtn")->click();
        break;
    case DropApk: {
        form = openWindow();
        QVERIFY(form);
        device = mainWindow->devices().device(serial);
        sim->setFaults(faults);
        QFile apk(local.filePath("app.apk"));
        QVERIFY(apk.open(QIODevice::WriteOnly));
        apk.write("not really a package");
        apk.close();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(apk.fileName())});
        const QPoint at(form->width() / 2, form->height() / 2);
        // The enter event goes ahead of the drop, as in a real drag; both are sent directly to the
        // window, so no pointer movement is needed.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form, &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form, &drop);
        break;
    }
    }

    // The 20 s leave room for rows that fail only after a wait of their own, such as the 3 s for
    // the device information.
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 20000);
    // One message per failure: nothing follows it.
    QTest::qWait(1500);
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(boxes.titles.first(), title);
    // \A and \z demand the whole text, so extra words before or after fail the row. Unlike "$", \z
    // does not let a trailing newline pass.
    const QRegularExpression expected("\\A" + text + "\\z");
    QVERIFY2(expected.match(boxes.texts.first()).hasMatch(), qPrintable(boxes.texts.first()));

    // Three outcomes: the connection is gone; the job failed but device and window live on; or,
    // for a network connect, no device was ever set and neither branch applies.
    if (connectionEnds) {
        // The QPointer becomes null when the Device object is destroyed, so this waits for the
        // real end and not just for a closed window.
        QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 5000);
        QVERIFY(!mainWindow->devices().hasDevices());
    } else if (device) {
        // The failure ended only the job: the window goes on.
        QVERIFY(form && form->isVisible());
        QVERIFY(!form->isRecording());
    }
    if (action == DropApk) {
        // The transfer is over: the dialog does not stay busy behind the box.
        auto *dialog = form->findChild<FileTransferDialog *>();
        // The dialog may be a child of the device window or a top-level widget of its own. Once
        // found it is kept, and the rest of the loop changes nothing.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            dialog = dialog ? dialog : qobject_cast<FileTransferDialog *>(widget);
        }
        QVERIFY(dialog);
        // The failed file counts as handled: one of one done, with the failure told in the label
        // below.
        QCOMPARE(dialog->findChild<QLabel *>("transferCount")->text(), QString("(1/1)"));
        QCOMPARE(dialog->findChild<QLabel *>("transferLabel")->text(), QString("Transfer finished: 1 of 1 failed."));
    }
}

void TestFailureMessages::connectingDialogCancelEndsTheConnection()
{
    // Set before VIEW is clicked, so that the connection stays pending and the connecting dialog
    // stays up to be cancelled.
    sim->setGlasses(serial, {{"name", "Demo_Unit"}, {"neverConnect", true}});
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(), 10000);
    viewButton()->click();
    QPointer<Device> device = mainWindow->devices().device(serial);
    QVERIFY(device);
    QProgressDialog *dialog = DeviceSession::of(device)->connectingDialog();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->labelText(), "Connecting to stream...\n" + unit);
    auto *cancel = dialog->findChild<QPushButton *>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QString("Cancel"));

    // VIEW again brings the connecting unit forward instead of opening a second one.
    viewButton()->click();
    // The same pointer as before proves that the second click made no new Device.
    QCOMPARE(mainWindow->devices().device(serial), device.data());

    MessageBoxWatcher boxes;
    cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 5000);
    QVERIFY(!mainWindow->devices().hasDevices());
    // Gives a box that comes late, after the device is gone, time to show up before the check for
    // none.
    QTest::qWait(300);
    QVERIFY(boxes.texts.isEmpty()); // the user asked for it: no failure told
}

// The moc include that follows is required because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be undefined at link time.
TESKRA_TEST_MAIN(TestFailureMessages)
#include "tst_failuremessages.moc"
