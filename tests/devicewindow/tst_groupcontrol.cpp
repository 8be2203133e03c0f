/*
 * Opens three device windows on simulated units, makes one input in one window and compares the
 * control messages each unit logged with lines worked out from the window's geometry. openAll()
 * connects the units and fills forms, setGrouped() switches membership through the menu action,
 * and received() collects the result. received() sends each unit a marker key and reads the log up
 * to it, which tells "nothing was sent" from "not arrived yet". seenLines remembers how far each
 * log was read, so successive calls return just the new lines.
 */
#include "app/config.h"
#include "common/connectiontest.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "control/controller.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/groupcontrol.h"
#include "devicewindow/videoform.h"
#include "video/qyuvopenglwidget.h"

#include <QAction>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QJsonObject>
#include <QMap>
#include <QMouseEvent>
#include <QScopedPointer>
#include <QToolButton>
#include <QWheelEvent>

namespace {
// Three units of different sizes and shapes: a point maps differently onto each.
struct Unit {
    QString serial;
    QSize screen;
};
const QList<Unit> units{{"UNIT_A", QSize(1280, 720)}, {"UNIT_B", QSize(640, 480)}, {"UNIT_C", QSize(480, 800)}};

// A key code no test sends otherwise: the end of what one step sent.
const int markerKeycode = 287;

// Spells a key message the way the simulated unit's control log does; the comparison is of whole
// lines, so the format must match exactly.
QString keyLine(int action, int keycode, int meta = 0)
{
    return QString("key action=%1 keycode=%2 meta=%3").arg(action).arg(keycode).arg(meta);
}

// A key click is two messages with the same key code and meta state: action 0 for down, then
// action 1 for up.
QStringList keyPair(int keycode, int meta = 0)
{
    return {keyLine(0, keycode, meta), keyLine(1, keycode, meta)};
}
} // namespace

// Several device windows with Group Control on, each connected to its own simulated unit:
// input on any of them must reach every grouped unit, a touch at that unit's own point.
class TestGroupControl : public ConnectionTest
{
    Q_OBJECT
private slots:
    void init();

    void inputReachesEveryGroupedUnit_data();
    void inputReachesEveryGroupedUnit();
    void leavingTheGroupRemovesOnlyThatWindow();

private:
    // Opens all units one after another (they share the tunnel port) and waits for pictures.
    PictureWait openAll();
    VideoForm *window(const QString &serial) const { return forms.value(serial); }
    QYUVOpenGLWidget *video(const QString &serial) const;
    void setGrouped(const QString &serial, bool on);
    // A point of a window's video widget, given as fractions of its size, in window coordinates.
    QPoint windowPoint(const QString &serial, double fx, double fy) const;
    // Where a point of origin's video widget lands on a unit's frame, as the conversion maps it.
    QString touchLine(int action, const QString &origin, const QPoint &window, const Unit &unit, int buttons) const;
    QPoint framePoint(const QString &origin, const QPoint &window, const QSize &frame) const;
    // What each unit received since the last call, up to a marker sent to each one alone.
    QMap<QString, QStringList> received();

    // QPointers, because a window may close and be deleted during a test; its entry then reads as
    // null and does not dangle.
    QMap<QString, QPointer<VideoForm>> forms;
    // Lines of each unit's control log already handed out by received(), markers included.
    QMap<QString, int> seenLines;
};

void TestGroupControl::init()
{
    // The base set-up has to be called by name, since this slot hides it. Clearing the counts
    // makes received() read each log from its first line again.
    ConnectionTest::init();
    forms.clear();
    seenLines.clear();
}

// Stops at the first unit that shows no picture and returns that wait with the serial put before
// its text, so the failure names the unit. On success the last unit's wait is returned. All units
// are attached before the first window opens.
PictureWait TestGroupControl::openAll()
{
    for (const Unit &unit : units) {
        sim->addUsbUnit(unit.serial, unit.serial,
                        {{"name", unit.serial}, {"width", unit.screen.width()}, {"height", unit.screen.height()}});
    }
    PictureWait opened;
    for (const Unit &unit : units) {
        Device::DeviceParams params;
        params.serial = unit.serial;
        // The limit is the longer side, 800 for the 480 by 800 unit, so the picture keeps the
        // unit's own size. touchLine() depends on this, as it expects the full screen width and
        // height in the messages.
        params.mirroring.maxSize = static_cast<quint16>(qMax(unit.screen.width(), unit.screen.height()));
        WindowWanted wanted;
        wanted.size = unit.screen;
        opened = openUnit(params, wanted);
        if (!opened) {
            opened.seen = unit.serial + ": " + opened.seen;
            return opened;
        }
        forms.insert(unit.serial, opened.window);
    }
    return opened;
}

QYUVOpenGLWidget *TestGroupControl::video(const QString &serial) const
{
    return window(serial)->findChild<QYUVOpenGLWidget *>("videoWidget");
}

void TestGroupControl::setGrouped(const QString &serial, bool on)
{
    for (QAction *action : window(serial)->findChildren<QAction *>()) {
        if (action->text() == "Group Control") {
            QVERIFY(action->isCheckable());
            // Triggering a checkable action flips it, so it is triggered only when the state
            // differs from the wanted one.
            if (action->isChecked() != on) {
                action->trigger(); // as choosing it in the menu does
            }
            QCOMPARE(action->isChecked(), on);
            // The check mark and the group's own membership list must agree.
            QCOMPARE(GroupControl::instance()->isMember(window(serial)), on);
            return;
        }
    }
    QFAIL("no Group Control action");
}

// The fractions are taken of the video widget and the point is then moved into window coordinates.
// With a 640 by 480 widget, 0.25 and 0.6 give (160, 288) plus the widget's offset in the window.
QPoint TestGroupControl::windowPoint(const QString &serial, double fx, double fy) const
{
    const QSize size = video(serial)->size();
    return video(serial)->mapTo(window(serial), QPoint(qRound(size.width() * fx), qRound(size.height() * fy)));
}

// Scales the position inside the origin's video widget to the given frame. With a 640 by 480
// widget, the local point (160, 288) lands on a 480 by 800 frame at x = 480 * 160 / 640 = 120 and
// y = 800 * 288 / 480 = 480. The arithmetic is in doubles and toPoint() rounds at the end, so no
// precision is lost before that.
QPoint TestGroupControl::framePoint(const QString &origin, const QPoint &window, const QSize &frame) const
{
    const QPoint local = video(origin)->mapFrom(this->window(origin), window);
    const QSize show = video(origin)->size();
    return QPointF(double(frame.width()) * local.x() / show.width(), double(frame.height()) * local.y() / show.height())
        .toPoint();
}

// Each unit's line carries its own point and its own screen size, even though the input happened
// in the origin's window. The pressure is the same for all actions, release included; the buttons
// value is what the callers vary, 1 while held and 0 on release.
QString TestGroupControl::touchLine(int action, const QString &origin, const QPoint &window, const Unit &unit,
                                    int buttons) const
{
    const QPoint p = framePoint(origin, window, unit.screen);
    return QString("touch action=%1 pointer=-1 x=%2 y=%3 w=%4 h=%5 pressure=65535 buttons=%6")
        .arg(action)
        .arg(p.x())
        .arg(p.y())
        .arg(unit.screen.width())
        .arg(unit.screen.height())
        .arg(buttons);
}

QMap<QString, QStringList> TestGroupControl::received()
{
    // Straight to each unit's own Controller, past the group.
    for (const Unit &unit : units) {
        if (Device *device = registry->device(unit.serial)) {
            // Sent through the group, one marker would reach all members and each unit would log
            // several of them.
            device->findChild<Controller *>()->sendKeyClick(markerKeycode);
        }
    }
    QMap<QString, QStringList> result;
    for (const Unit &unit : units) {
        // A unit whose device has gone gets no entry at all, not an empty list; the last check of
        // leavingTheGroupRemovesOnlyThatWindow() relies on that difference.
        if (!registry->device(unit.serial)) {
            continue;
        }
        const QStringList marker = keyPair(markerKeycode);
        QStringList lines;
        QElapsedTimer timer;
        timer.start();
        bool found = false;
        while (!found && timer.elapsed() < 5000) {
            const QStringList all = sim->controlLog(unit.serial);
            lines = all.mid(seenLines.value(unit.serial));
            // The marker must be the last two new lines. With touch down, touch up and the marker
            // pair, four lines are new: the first two are returned and the count moves on by four.
            found = lines.size() >= 2 && lines.mid(lines.size() - 2) == marker;
            if (found) {
                seenLines[unit.serial] = all.size();
                lines = lines.mid(0, lines.size() - 2);
            } else {
                // Runs the event loop, which the connections need to go on sending.
                QTest::qWait(10);
            }
        }
        // A time-out gives a line that no test expects, so it fails the comparison and cannot pass
        // for a unit that received nothing.
        result.insert(unit.serial, found ? lines : QStringList{"(no marker)"});
    }
    return result;
}

void TestGroupControl::inputReachesEveryGroupedUnit_data()
{
    QTest::addColumn<QString>("input");
    for (const char *input : {"click", "drag", "wheel", "key", "composed text", "Home button", "Volume Down action",
                              "right click", "copy shortcut"}) {
        // The row name doubles as the input; the test picks its action and its expected lines by
        // this text.
        QTest::newRow(input) << QString(input);
    }
}

void TestGroupControl::inputReachesEveryGroupedUnit()
{
    QFETCH(QString, input);
    QVERIFY_SEEN(openAll());
    for (const Unit &unit : units) {
        setGrouped(unit.serial, true);
    }
    // Connecting and joining the group must send no control message by themselves. This call also
    // sets the starting point for the next one.
    QCOMPARE(received(), (QMap<QString, QStringList>{{"UNIT_A", {}}, {"UNIT_B", {}}, {"UNIT_C", {}}}));

    // The middle window drives the group.
    const QString origin = "UNIT_B";
    VideoForm *form = window(origin);
    const QPoint at = windowPoint(origin, 0.25, 0.6);
    const QPoint to = windowPoint(origin, 0.7, 0.3);
    // The input is made once, on the origin window.
    if (input == "click") {
        QTest::mouseClick(form, Qt::LeftButton, Qt::NoModifier, at);
    } else if (input == "drag") {
        QTest::mousePress(form, Qt::LeftButton, Qt::NoModifier, at);
        // A move names no button as the one that changed but lists the left one as held, which is
        // what makes it a drag.
        QMouseEvent move(QEvent::MouseMove, to, form->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form, &move);
        QTest::mouseRelease(form, Qt::LeftButton, Qt::NoModifier, to);
    } else if (input == "wheel") {
        // An angle delta of 120 is one notch of an ordinary wheel. It is expected to arrive
        // unchanged as vscroll=120.
        QWheelEvent wheel(QPointF(at), QPointF(form->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(form, &wheel);
    } else if (input == "key") {
        QTest::keyClick(form, Qt::Key_A, Qt::ShiftModifier);
    } else if (input == "composed text") {
        QInputMethodEvent committed;
        committed.setCommitString(QString::fromUtf8("\u00e9"));
        QApplication::sendEvent(form, &committed);
    } else if (input == "Home button") {
        QTest::mouseClick(form->findChild<QToolButton *>("homeBtn"), Qt::LeftButton);
    } else if (input == "Volume Down action") {
        for (QAction *action : form->findChildren<QAction *>()) {
            if (action->text() == "&Volume Down") {
                action->trigger();
            }
        }
    } else if (input == "right click") {
        // Must be switched off before the click: the row expects the right button to act as a key
        // and not as a touch.
        Config::instance().setMouseButtonsAsTouches(false);
        QTest::mouseClick(form, Qt::RightButton, Qt::NoModifier, at);
    } else if (input == "copy shortcut") {
        QTest::keyClick(form, Qt::Key_C, Qt::ControlModifier);
    }

    QMap<QString, QStringList> expected;
    for (const Unit &unit : units) {
        QStringList lines;
        if (input == "click") {
            lines << touchLine(0, origin, at, unit, 1) << touchLine(1, origin, at, unit, 0);
        } else if (input == "drag") {
            // Down, move and up are actions 0, 2 and 1. The button stays held during the move and
            // is gone in the release, which happens at the drag's end point.
            lines << touchLine(0, origin, at, unit, 1) << touchLine(2, origin, to, unit, 1)
                  << touchLine(1, origin, to, unit, 0);
        } else if (input == "wheel") {
            const QPoint p = framePoint(origin, at, unit.screen);
            lines << QString("scroll x=%1 y=%2 w=%3 h=%4 hscroll=0 vscroll=120")
                         .arg(p.x())
                         .arg(p.y())
                         .arg(unit.screen.width())
                         .arg(unit.screen.height());
        } else if (input == "key") {
            // 29 is Android's key code for A; 0x41 combines its general shift flag, 0x01, with the
            // left shift flag, 0x40.
            lines << keyPair(29, 0x41);
        } else if (input == "composed text") {
            // The length counts UTF-8 bytes: the one accented letter takes two.
            lines << QString::fromUtf8("text length=2 text=\"\u00e9\"");
        } else if (input == "Home button") {
            lines << keyPair(3);
        } else if (input == "Volume Down action") {
            lines << keyPair(25);
        } else if (input == "right click") {
            lines << keyPair(4);
        } else if (input == "copy shortcut") {
            // Only the origin's clipboard is fetched; the key itself goes to every unit.
            if (unit.serial == origin) {
                lines << "clipboard get";
            }
            // 31 is Android's key code for C and 0x1000 its control flag.
            lines << keyPair(31, 0x1000);
        }
        expected.insert(unit.serial, lines);
    }
    QCOMPARE(received(), expected);
}

void TestGroupControl::leavingTheGroupRemovesOnlyThatWindow()
{
    QVERIFY_SEEN(openAll());
    for (const Unit &unit : units) {
        setGrouped(unit.serial, true);
    }
    setGrouped("UNIT_C", false);
    QVERIFY(GroupControl::instance()->isMember(window("UNIT_A")));
    QVERIFY(GroupControl::instance()->isMember(window("UNIT_B")));

    // From a member: the members' units, not the one that left.
    const QPoint inA = windowPoint("UNIT_A", 0.5, 0.5);
    // Another window drives the group this time, so the expected points are worked out from
    // UNIT_A's geometry.
    QTest::mouseClick(window("UNIT_A"), Qt::LeftButton, Qt::NoModifier, inA);
    QMap<QString, QStringList> expected;
    for (const Unit &unit : units) {
        expected.insert(unit.serial,
                        unit.serial == "UNIT_C"
                            ? QStringList()
                            : QStringList{touchLine(0, "UNIT_A", inA, unit, 1), touchLine(1, "UNIT_A", inA, unit, 0)});
    }
    QCOMPARE(received(), expected);

    // From the window that left: its own unit alone.
    QTest::keyClick(window("UNIT_C"), Qt::Key_B);
    QCOMPARE(received(), (QMap<QString, QStringList>{{"UNIT_A", {}}, {"UNIT_B", {}}, {"UNIT_C", keyPair(30)}}));

    // A grouped window that closes leaves the group with its window.
    QPointer<VideoForm> closing = window("UNIT_B");
    // Makes sure the device is there before the close, so that its absence afterwards means
    // something.
    QVERIFY(registry->device("UNIT_B"));
    closing->close();
    QTRY_VERIFY_WITH_TIMEOUT(closing.isNull(), 5000);
    // received() asks the registry which units to mark and read, so the device has to be gone
    // before it is called.
    QTRY_VERIFY_WITH_TIMEOUT(!registry->device("UNIT_B"), 5000);
    QTest::keyClick(window("UNIT_A"), Qt::Key_B);
    // UNIT_B has no entry because its device is gone, while UNIT_C is still connected but outside
    // the group and has an empty one.
    QCOMPARE(received(), (QMap<QString, QStringList>{{"UNIT_A", keyPair(30)}, {"UNIT_C", {}}}));
}

TESKRA_TEST_MAIN(TestGroupControl)
#include "tst_groupcontrol.moc"
