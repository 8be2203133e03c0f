/*
 * Drives the real mirroring window against a simulated adb and compares what the unit was told,
 * word for word. Settings go in through QSettings, Config or the window's menu, and come out as
 * the options argument of the app_process call. Key presses go into the window and come out as
 * lines of the unit's control log. The helpers share the open window and a count of log lines
 * already read, so a test opens a unit first, then marks the log, then sends input and compares.
 */
#include "app/config.h"
#include "common/connectiontest.h"
#include "common/expectedoptions.h"
#include "common/messageboxwatcher.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "device/mirroringsettings.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/mirroringmenu.h"
#include "devicewindow/videoform.h"
#include "video/qyuvopenglwidget.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>

namespace {
const QSize screen(1080, 720); // within the default largest dimension: pictures at the screen size

// The unit's size is part of each touch line, so these expectations hold only while the unit sends
// pictures at the full screen size. Action 0 is down, 1 is up and 2 is move, as in Android. The
// pressure is the same for all three.
QString touchLine(int action, int pointer, const QPoint &p)
{
    return QString("touch action=%1 pointer=%2 x=%3 y=%4 w=%5 h=%6 pressure=65535 buttons=0")
        .arg(action)
        .arg(pointer)
        .arg(p.x())
        .arg(p.y())
        .arg(screen.width())
        .arg(screen.height());
}

// Codes are Android's, not Qt's: 4 is Back and 12 is the digit 5. Action 0 is the press, 1 the
// release.
QString keyLine(int action, int keycode)
{
    return QString("key action=%1 keycode=%2 meta=0").arg(action).arg(keycode);
}

QString exampleKeyMap(const QString &name)
{
    return TestEnvironment::sourceDir() + "/resources/share/keymap/" + name;
}

// Looks one level deep, in the menus of the menu bar, and not in submenus. The text must match
// exactly, with its ampersand and dots. The window must have a menu bar; an unknown text gives
// nullptr, which callers check before use.
QAction *menuAction(QWidget *window, const QString &text)
{
    for (QAction *action : window->findChild<QMenuBar *>()->actions()) {
        if (action->menu()) {
            for (QAction *entry : action->menu()->actions()) {
                if (entry->text() == text) {
                    return entry;
                }
            }
        }
    }
    return nullptr;
}
} // namespace

// The mirroring choices and the key map, through real connections to the simulated glasses:
// what the user chooses must be what the unit receives.
class TestMirroring : public ConnectionTest
{
    Q_OBJECT
private slots:
    void init();

    void storedChoicesReachTheUnit_data();
    void storedChoicesReachTheUnit();
    void loadKeyMapFromTheMenuDrivesTouches();
    void brokenKeyMapIsToldAndKeepsNormalInput();
    void rememberedKeyMapIsUsedNextTime();
    void windowSettingsRestartTheConnection();
    void settingsDialogIsNotWaitedFor();
    void rotationTurnsTheWindow();

private:
    // Opens the unit with the parameters the device list would use; waits for pictures.
    PictureWait open(const QString &serial, bool network = false);
    QStringList newLines(const QString &serial);
    // The options argument of the last server start for a serial, as handed to adb.
    QString startedOptions(const QString &serial) const;
    // Sends Back as a marker and returns what arrived before it.
    QStringList linesUpToMarker(const QString &serial);

    // Turns null when the window is destroyed, which lets a test wait for the window to go away.
    QPointer<VideoForm> form;
    // How far newLines() has read into the unit's control log.
    int seenLines = 0;
};

// Qt Test runs this before every test function and data row on the same object. A count left from
// the row before would make newLines() skip the first lines of a fresh log.
void TestMirroring::init()
{
    ConnectionTest::init();
    seenLines = 0;
}

// The unit is registered with the simulation before the connection starts. A network unit is
// registered with its port, while the connection parameters and the later look-ups use the bare
// address. The window is stored whatever the outcome, so the caller has to check the returned
// wait.
PictureWait TestMirroring::open(const QString &serial, bool network)
{
    const QJsonObject glasses{{"name", "Demo_Unit"}, {"width", screen.width()}, {"height", screen.height()}};
    if (network) {
        sim->addNetworkUnit(serial + ":5555", "Demo_Unit", glasses);
    } else {
        sim->addUsbUnit(serial, "Demo_Unit", glasses);
    }
    WindowWanted wanted;
    wanted.activate = true;
    const PictureWait opened = openUnit(MirroringSettings::unitParams(serial, "Demo_Unit"), wanted);
    form = opened.window;
    return opened;
}

// Takes the newest matching call, so after a restart it gives the new options and not the first
// ones. It is empty when no server was started.
QString TestMirroring::startedOptions(const QString &serial) const
{
    const QList<QStringList> starts = sim->invocationsWith({"app_process", serial});
    return starts.isEmpty() ? QString() : starts.last().last();
}

// Hands out each log line once: the count moves to the end of the log on every call. With nothing
// new the list is empty.
QStringList TestMirroring::newLines(const QString &serial)
{
    const QStringList all = sim->controlLog(serial);
    QStringList fresh = all.mid(seenLines);
    seenLines = all.size();
    return fresh;
}

// Input reaches the log in the order it was sent, so once Back shows up, everything sent before it
// has arrived too. This replaces a guessed delay and also proves that nothing else came. Tests
// call it once and drop the result to mark the log before the input they check.
QStringList TestMirroring::linesUpToMarker(const QString &serial)
{
    form->findChild<QToolButton *>("backBtn")->click();
    QStringList lines;
    QElapsedTimer timer;
    timer.start();
    const QStringList marker{keyLine(0, 4), keyLine(1, 4)};
    while (timer.elapsed() < 5000) {
        lines += newLines(serial);
        // Press and release may come in different polls, so lines are collected and the pair is
        // looked for at the end. A press alone keeps the loop going.
        if (lines.size() >= 2 && lines.mid(lines.size() - 2) == marker) {
            return lines.mid(0, lines.size() - 2);
        }
        // Runs the event loop; a plain sleep would hold up whatever is queued in this thread.
        QTest::qWait(10);
    }
    // The extra text makes an exact comparison fail and shows the lines that did arrive.
    return lines << "(no marker)";
}

// Each row gives the stored preferences, the kind of unit and the exact options text expected.
// Rows built with optionsWith() name just the options that differ from the usual ones.
void TestMirroring::storedChoicesReachTheUnit_data()
{
    QTest::addColumn<QVariantMap>("stored"); // keys of the "Preferences" group
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("options");

    QTest::newRow("nothing chosen") << QVariantMap() << false << deviceListOptions();
    // A stored 0 is a choice of its own and is passed on as 0; it is not taken for a missing
    // value.
    QTest::newRow("unit's own size") << QVariantMap{{"MaxSize", 0}} << false << optionsWith({{"maxSize", "\"0\""}});
    QTest::newRow("480, 16 Mbit/s, 30 fps")
        << QVariantMap{{"MaxSize", 480}, {"BitRate", 16000000}, {"MaxFps", 30}} << false
        << optionsWith({{"maxSize", "\"480\""}, {"bitRate", "\"16000000\""}, {"maxFps", "\"30\""}});
    QTest::newRow("show touches") << QVariantMap{{"ShowTouches", true}} << false
                                  << optionsWith({{"showTouches", "true"}});
    // With no stored bit rate a network unit gets 4000000. The next row stores 8000000, which
    // equals the usual options, so a stored choice wins over the network default.
    QTest::newRow("network unit, nothing chosen") << QVariantMap() << true << optionsWith({{"bitRate", "\"4000000\""}});
    QTest::newRow("network unit, 8 Mbit/s chosen") << QVariantMap{{"BitRate", 8000000}} << true << deviceListOptions();
    // Invalid stored values read as the defaults: the unit gets what it always got.
    QTest::newRow("invalid values") << QVariantMap{{"MaxSize", 999},
                                                   {"BitRate", "fast"},
                                                   {"MaxFps", 45},
                                                   {"ShowTouches", "maybe"}}
                                    << false << deviceListOptions();
    // A value out of range is dropped, not cut to the nearest limit: the network unit falls back
    // to its own 4000000.
    QTest::newRow("bit rate out of range")
        << QVariantMap{{"BitRate", 64000000}} << true << optionsWith({{"bitRate", "\"4000000\""}});
}

// The preferences are written before the unit is opened, because the options are fixed when the
// server starts.
void TestMirroring::storedChoicesReachTheUnit()
{
    QFETCH(QVariantMap, stored);
    QFETCH(bool, network);
    QFETCH(QString, options);
    QSettings settings;
    settings.beginGroup("Preferences");
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        settings.setValue(it.key(), it.value());
    }
    settings.endGroup();
    settings.sync();

    const QString serial = network ? "192.168.1.20" : "ABC123";
    QVERIFY_SEEN(open(serial, network));
    QCOMPARE(startedOptions(serial), options);
}

void TestMirroring::loadKeyMapFromTheMenuDrivesTouches()
{
    QVERIFY_SEEN(open("ABC123"));
    // Taken before a key map is loaded, as the title then gets a suffix; Normal Input must bring
    // back exactly this text.
    const QString base = form->windowTitle();
    QAction *load = menuAction(form, "&Load Key Map...");
    QVERIFY(load);
    // The file chooser: pick the example tap grid.
    QTimer::singleShot(0, this, []() {
        // The trigger below returns only when the chooser has closed, so this has to be queued
        // first and runs in the chooser's own event loop.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget(), 5000);
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->selectFile(exampleKeyMap("tap-grid.json"));
        // Called by name because accept() is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    load->trigger();
    QVERIFY2(form->windowTitle().startsWith(base) && form->windowTitle().contains("` starts game mode"),
             qPrintable(form->windowTitle()));
    QCOMPARE(Config::instance().keyMapFile("ABC123"), exampleKeyMap("tap-grid.json"));

    linesUpToMarker("ABC123");
    QTest::keyClick(form, Qt::Key_QuoteLeft);
    QVERIFY2(form->windowTitle().contains("Game mode (` leaves it)"), qPrintable(form->windowTitle()));
    // Key 5 is the middle of the 3 x 3 grid; key 9 its bottom-right point.
    QTest::keyClick(form, Qt::Key_5);
    QTest::keyClick(form, Qt::Key_9);
    // On the 1080 x 720 screen the middle is (540, 360), and key 9 lies at three quarters of each
    // side: 810 and 540. Both taps use pointer 0, since 5 is released before 9 is pressed. The
    // switch key itself sends nothing.
    QCOMPARE(linesUpToMarker("ABC123"),
             QStringList({touchLine(0, 0, {540, 360}), touchLine(1, 0, {540, 360}), touchLine(0, 0, {810, 540}),
                          touchLine(1, 0, {810, 540})}));

    // Normal Input: the same key goes to the unit as a key again.
    QAction *normal = menuAction(form, "&Normal Input");
    QVERIFY(normal && normal->isEnabled());
    // Chosen while game mode is still on, so it has to end the mode as well as drop the key map.
    // The remembered file for this serial is cleared too, as checked below.
    normal->trigger();
    QCOMPARE(form->windowTitle(), base);
    QTest::keyClick(form, Qt::Key_5);
    QCOMPARE(linesUpToMarker("ABC123"), QStringList({keyLine(0, 12), keyLine(1, 12)}));
    QVERIFY(Config::instance().keyMapFile("ABC123").isEmpty());
}

// The file is well-formed JSON with an unknown key name, so it is the key map's content that is
// refused. A good map is loaded first, which shows that a failed load also removes the map in use
// and the remembered file.
void TestMirroring::brokenKeyMapIsToldAndKeepsNormalInput()
{
    QTemporaryDir dir;
    const QString broken = dir.filePath("broken.json");
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"switchKey\": \"Key_NoSuchKey\", \"keyMapNodes\": []}");
    file.close();

    QVERIFY_SEEN(open("ABC123"));
    auto *menu = form->findChild<MirroringMenu *>();
    QVERIFY(menu);
    QVERIFY(menu->loadKeyMapFile(exampleKeyMap("tap-grid.json")));
    // Must exist before the failing load, so that it sees the message box.
    MessageBoxWatcher boxes;
    QVERIFY(!menu->loadKeyMapFile(broken));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 5000);
    QCOMPARE(boxes.texts.first(), "Key map " + broken + ": json error: switchKey invalid\nNormal input is used.");
    QVERIFY(!menu->isKeyMapActive());
    QVERIFY(!form->windowTitle().contains("Key map"));
    QVERIFY(Config::instance().keyMapFile("ABC123").isEmpty());

    linesUpToMarker("ABC123");
    QTest::keyClick(form, Qt::Key_QuoteLeft);
    QTest::keyClick(form, Qt::Key_5);
    const QStringList lines = linesUpToMarker("ABC123");
    // What the backquote key sends is left open here; it matters that no touch is sent and that 5
    // arrives as a key.
    QVERIFY2(!lines.join('\n').contains("touch"), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains(keyLine(0, 12)));
}

void TestMirroring::rememberedKeyMapIsUsedNextTime()
{
    // Set before the unit is opened, because the window picks the map up by serial when it
    // connects.
    Config::instance().setKeyMapFile("ABC123", exampleKeyMap("steering-wheel.json"));
    QVERIFY_SEEN(open("ABC123"));
    auto *menu = form->findChild<MirroringMenu *>();
    QVERIFY(menu && menu->isKeyMapActive());
    QVERIFY2(form->windowTitle().endsWith("Key map loaded (` starts game mode)"), qPrintable(form->windowTitle()));
    linesUpToMarker("ABC123");
    QTest::keyClick(form, Qt::Key_QuoteLeft);
    // W pushes the joystick up from its centre (0.2, 0.7) by 0.15.
    QTest::keyPress(form, Qt::Key_W);
    QTest::keyRelease(form, Qt::Key_W);
    QTest::keyClick(form, Qt::Key_QuoteLeft);
    // The centre is 0.2 * 1080 = 216 and 0.7 * 720 = 504. Up by 0.15 gives 0.55 * 720 = 396. The
    // finger goes down at the centre, moves, and lifts where it stands.
    QCOMPARE(linesUpToMarker("ABC123"),
             QStringList({touchLine(0, 0, {216, 504}), touchLine(2, 0, {216, 396}), touchLine(1, 0, {216, 396})}));
}

// A restart must keep the Device object, the window and its native handle. The pointer, window id
// and geometry are therefore taken before the new settings are applied and compared afterwards.
void TestMirroring::windowSettingsRestartTheConnection()
{
    QVERIFY_SEEN(open("ABC123"));
    auto *menu = form->findChild<MirroringMenu *>();
    QVERIFY(menu->loadKeyMapFile(exampleKeyMap("tap-grid.json")));
    QPointer<Device> first = registry->device("ABC123");
    // The place and size the user gave the window.
    form->resize(form->size() - QSize(40, 30));
    form->move(form->pos() + QPoint(25, 15));
    QTest::qWait(100); // the window system's answers to both arrive
    const QRect geometry = form->geometry();
    const WId windowId = form->winId();
    const int starts = sim->invocationsWith({"app_process", "ABC123"}).size();

    MirroringOptions chosen = menu->connectionSettings();
    QCOMPARE(chosen.bitRate, 8000000u);
    chosen.maxSize = 720;
    chosen.maxFps = 15;
    chosen.showTouches = true;
    menu->applySettings(chosen);
    QTRY_VERIFY_WITH_TIMEOUT(sim->invocationsWith({"app_process", "ABC123"}).size() > starts, 15000);
    QCOMPARE(startedOptions("ABC123"),
             optionsWith({{"maxSize", "\"720\""}, {"maxFps", "\"15\""}, {"showTouches", "true"}}));
    // Pictures of the new size arrive in the same window, at the size and place it had.
    auto *view = form->findChild<QYUVOpenGLWidget *>("videoWidget");
    // The longer side is limited to 720, so 1080 x 720 shrinks by two thirds to 720 x 480.
    QTRY_COMPARE_WITH_TIMEOUT(view->frameSize(), QSize(720, 480), 15000);
    QVERIFY(first);
    QCOMPARE(registry->device("ABC123"), first.data());
    QCOMPARE(DeviceSession::windowOf(first), form.data());
    QCOMPARE(form->winId(), windowId);
    QCOMPARE(form->geometry(), geometry);
    QVERIFY(form->isVisible());
    // The key map goes on in the restarted connection, and input reaches the unit again.
    QVERIFY(menu->isKeyMapActive());
    QVERIFY2(form->windowTitle().endsWith("Key map loaded (` starts game mode)"), qPrintable(form->windowTitle()));
    // Skips what was logged up to here. The empty list that follows means Back arrived in the
    // restarted connection with nothing before it.
    seenLines = sim->controlLog("ABC123").size();
    QCOMPARE(linesUpToMarker("ABC123"), QStringList());
    // Only this connection changed: the stored choices are as they were.
    QCOMPARE(Config::instance().mirroringOptions(), MirroringOptions());
}

// The window's settings dialog runs in the window's own event loop: the menu's slot returns
// with it open, Ok restarts the connection, and a connection that ends while it is open takes
// the dialog with its window.
void TestMirroring::settingsDialogIsNotWaitedFor()
{
    QVERIFY(open("ABC123"));
    QAction *settings = menuAction(form, "&Mirroring Settings...");
    QVERIFY(settings);
    const int starts = sim->invocationsWith({"app_process", "ABC123"}).size();
    settings->trigger();
    QPointer<QDialog> dialog = form->findChild<QDialog *>("mirroringSettingsDialog");
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    auto *fps = dialog->findChild<QComboBox *>("maxFpsComboBox");
    // Selects by the stored value, so the order and wording of the entries do not matter.
    fps->setCurrentIndex(fps->findData(15));
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    QTRY_VERIFY_WITH_TIMEOUT(sim->invocationsWith({"app_process", "ABC123"}).size() > starts, 15000);
    QCOMPARE(startedOptions("ABC123"), optionsWith({{"maxFps", "\"15\""}}));
    // The pointer turns null only when the dialog is deleted, not when it is merely hidden.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog, 5000);

    settings->trigger();
    dialog = form->findChild<QDialog *>("mirroringSettingsDialog");
    QVERIFY(dialog && dialog->isVisible());
    // Counted with the dialog open: closing the connection under it must not act like Ok and start
    // the server again.
    const int restarted = sim->invocationsWith({"app_process", "ABC123"}).size();
    registry->closeAllDevices();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog && !form, 10000);
    QCOMPARE(sim->invocationsWith({"app_process", "ABC123"}).size(), restarted);
}

// The unit rotates: a config packet with the swapped size and a key picture, and no new
// information block. The window follows the pictures' size, in portrait.
void TestMirroring::rotationTurnsTheWindow()
{
    const QString serial = "ROT01";
    // Registered here and not through open(), because the unit needs the extra resizeAt entry.
    sim->addUsbUnit(serial, "Demo_Unit",
                    {{"name", "Demo_Unit"}, {"width", screen.width()}, {"height", screen.height()}, {"resizeAt", 120}});
    QVERIFY(registry->connectDevice(MirroringSettings::unitParams(serial, "Demo_Unit")));
    QPointer<Device> device = registry->device(serial);
    // The device and its window may not exist yet on the first tries, so each is checked before it
    // is used.
    QTRY_VERIFY_WITH_TIMEOUT(device && DeviceSession::windowOf(device) && DeviceSession::windowOf(device)->isVisible(),
                             15000);
    form = DeviceSession::windowOf(device);
    auto *view = form->findChild<QYUVOpenGLWidget *>("videoWidget");
    QVERIFY(view);
    // The landscape picture has to be seen first; otherwise the portrait checks would not prove a
    // turn.
    QTRY_COMPARE_WITH_TIMEOUT(view->frameSize(), screen, 15000);
    QVERIFY2(form->width() > form->height(), qPrintable(QString("%1x%2").arg(form->width()).arg(form->height())));

    QTRY_COMPARE_WITH_TIMEOUT(view->frameSize(), screen.transposed(), 15000);
    // The picture keeps its shape: the view turns with it.
    QTRY_VERIFY_WITH_TIMEOUT(form->height() > form->width() && view->height() > view->width(), 10000);
    const double shape = double(view->width()) / view->height();
    const double wanted = double(screen.height()) / screen.width();
    // The wanted shape is 720 / 1080, about 0.67, against 1.5 for a view that did not turn. The
    // tolerance leaves room for whole-pixel sizes.
    QVERIFY2(qAbs(shape - wanted) < 0.05, qPrintable(QString("view %1x%2").arg(view->width()).arg(view->height())));
    // The device object is still there, so the rotation did not end the connection.
    QVERIFY(device);
}

// The test class is declared in a .cpp file, so the moc output has to be included at the end for
// its slots to be found.
TESKRA_TEST_MAIN(TestMirroring)
#include "tst_mirroring.moc"
