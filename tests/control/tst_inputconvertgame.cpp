/*
 * Feeds made-up key, mouse and wheel events to a Controller and compares the control messages that
 * come out with expected lists of short strings. A test first calls start() with a JSON key map,
 * which creates the controller and the tap that collects its messages. run() then plays a script
 * of steps into the controller, and deliver() flushes the posted messages and turns their bytes
 * into text through describe(). Game mode is a state of the controller, so a script has to press
 * the map's switch key before its bindings apply. Mouse look is also checked through the
 * grabCursor signal, the override cursor and the real cursor position.
 */
#include <QCursor>
#include <QDataStream>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

#include "app/config.h"
#include "common/testenvironment.h"
#include "control/capslockstate.h"
#include "control/controller.h"
#include "control/controlmsg.h"
#include "control/pointerevent.h"
#include "messagetap.h"

namespace {
// Map positions are fractions of the frame, while events arrive in shown-size pixels. The two
// sizes differ by a factor of two so that using the wrong one changes the expected numbers.
const QSize frameSize(1000, 500);
const QSize showSize(500, 250);
// Where mouse-button events happen; the normal conversion maps it to (500, 250).
const QPointF buttonAt(250, 125);

// A message read back from its wire form: "down#0 500,125" for a game touch, "mouse up
// 500,250 buttons 2" for the normal conversion's pointer, "key down 38 meta 0", "scroll ...".
// Touches must carry the frame size, pressure FF FF, and buttons 0 on game pointers.
QString describe(const QByteArray &bytes)
{
    // QDataStream reads big-endian by default, which is the byte order the messages are expected
    // in.
    QDataStream in(bytes);
    quint8 type = 0;
    in >> type;
    static const char *const actions[] = {"down", "up", "move"};
    // The exact length is part of the check: 1 type byte, 1 action byte and two 4-byte integers
    // make 10. A message with a missing or extra field falls through to "unexpected".
    if (type == 0 && bytes.size() == 10) {
        quint8 action = 0;
        qint32 keycode = 0;
        qint32 meta = 0;
        in >> action >> keycode >> meta;
        // The remainder keeps the index on "down" or "up", the two actions a key has.
        return QStringLiteral("key %1 %2 meta %3").arg(actions[action % 2]).arg(keycode).arg(meta);
    }
    // 1 + 1 + 8 + 4 + 4 + 2 + 2 + 2 + 4 = 28 bytes, with the 8-byte field being the pointer id.
    if (type == 2 && bytes.size() == 28) {
        quint8 action = 0;
        qint64 id = 0;
        qint32 x = 0;
        qint32 y = 0;
        quint16 width = 0;
        quint16 height = 0;
        quint16 pressure = 0;
        qint32 buttons = 0;
        in >> action >> id >> x >> y >> width >> height >> pressure >> buttons;
        // This test must come before actions[action] is used below, since it is what keeps the
        // index within the three names.
        if (action > 2 || QSize(width, height) != frameSize || pressure != 0xFFFF) {
            return QStringLiteral("malformed touch ") + QString::fromLatin1(bytes.toHex(' '));
        }
        // Id -1 marks the normal conversion's pointer. Its button mask varies, so it is printed
        // rather than required to be 0.
        if (id == -1) {
            return QStringLiteral("mouse %1 %2,%3 buttons %4").arg(actions[action]).arg(x).arg(y).arg(buttons);
        }
        // Game touches use slots 0 to 9, the same ten that slotsRunOut() fills up.
        if (buttons != 0 || id < 0 || id > 9) {
            return QStringLiteral("malformed touch ") + QString::fromLatin1(bytes.toHex(' '));
        }
        return QStringLiteral("%1#%2 %3,%4").arg(actions[action]).arg(id).arg(x).arg(y);
    }
    // 1 + 4 + 4 + 2 + 2 + 4 + 4 = 21 bytes. Width and height are read to reach the two scroll
    // amounts behind them and do not appear in the text.
    if (type == 3 && bytes.size() == 21) {
        qint32 x = 0;
        qint32 y = 0;
        quint16 width = 0;
        quint16 height = 0;
        qint32 h = 0;
        qint32 v = 0;
        in >> x >> y >> width >> height >> h >> v;
        return QStringLiteral("scroll %1,%2 %3 %4").arg(x).arg(y).arg(h).arg(v);
    }
    // The raw bytes go into the string so that a failed comparison shows what was sent.
    return QStringLiteral("unexpected ") + QString::fromLatin1(bytes.toHex(' '));
}

// Looks the name up in Qt's own enum data. A misspelt name aborts the run, because otherwise it
// could pass as an unbound key and hide the mistake.
int keyNamed(const QString &name)
{
    bool ok = false;
    const int key = QMetaEnum::fromType<Qt::Key>().keyToValue(name.toLatin1().constData(), &ok);
    if (!ok) {
        qFatal("unknown key in test script");
    }
    return key;
}

// Same lookup as keyNamed(), but through the flags type Qt::MouseButtons, whose meta data holds
// the button names. One name gives one button, so the cast back is exact.
Qt::MouseButton buttonNamed(const QString &name)
{
    bool ok = false;
    const int button = QMetaEnum::fromType<Qt::MouseButtons>().keyToValue(name.toLatin1().constData(), &ok);
    if (!ok) {
        qFatal("unknown button in test script");
    }
    return Qt::MouseButton(button);
}

// switchKey ` (Key_QuoteLeft); J click, M switching click, K click twice, L drag, WASD wheel,
// right button click, middle button drag, Space and the Task button (both 0x20 in Qt) clicks.
const char gameMap[] = R"({
    "switchKey": "Key_QuoteLeft",
    "keyMapNodes": [
        {"type": "KMT_CLICK", "key": "Key_J", "pos": {"x": 0.5, "y": 0.25}, "switchMap": false},
        {"type": "KMT_CLICK", "key": "Key_M", "pos": {"x": 0.9, "y": 0.1}, "switchMap": true},
        {"type": "KMT_CLICK_TWICE", "key": "Key_K", "pos": {"x": 0.2, "y": 0.4}},
        {"type": "KMT_DRAG", "key": "Key_L", "startPos": {"x": 0.1, "y": 0.2}, "endPos": {"x": 0.3, "y": 0.6}},
        {"type": "KMT_STEER_WHEEL", "centerPos": {"x": 0.25, "y": 0.75},
         "leftKey": "Key_A", "rightKey": "Key_D", "upKey": "Key_W", "downKey": "Key_S",
         "leftOffset": 0.1, "rightOffset": 0.2, "upOffset": 0.05, "downOffset": 0.15},
        {"type": "KMT_CLICK", "key": "RightButton", "pos": {"x": 0.6, "y": 0.8}, "switchMap": false},
        {"type": "KMT_DRAG", "key": "MiddleButton", "startPos": {"x": 0.4, "y": 0.4}, "endPos": {"x": 0.7, "y": 0.2}},
        {"type": "KMT_CLICK", "key": "Key_Space", "pos": {"x": 0.1, "y": 0.9}, "switchMap": false},
        {"type": "KMT_CLICK", "key": "TaskButton", "pos": {"x": 0.9, "y": 0.9}, "switchMap": false}
    ]})";

// Mouse look with ratio 1 starting at the centre; F toggles game mode, J clicks.
const char lookMap[] = R"({
    "switchKey": "Key_F",
    "mouseMoveMap": {"speedRatio": 1, "startPos": {"x": 0.5, "y": 0.5}},
    "keyMapNodes": [
        {"type": "KMT_CLICK", "key": "Key_J", "pos": {"x": 0.5, "y": 0.25}, "switchMap": false}
    ]})";
}

// Qt Test runs init() before and cleanup() after each test function, and for bindings() around
// each data row, so rows do not share a controller or a game mode.
class tst_InputConvertGame : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void bindings_data();
    void bindings();
    void touchWireForm();
    void slotsRunOut();
    void mouseSwitchKey();
    void brokenMapKeepsNormalConversion();
    void mouseLook();
    void mouseLookRestsAndReleases();
    void mouseLookResizeAndTeardown();
    void replacedConverterGivesCursorBack();

private:
    void start(const char *map);
    void run(const QString &script, const QSize &show = showSize);
    QStringList deliver();
    void key(QEvent::Type type, int qtKey, bool autoRepeat = false);
    void mouse(QEvent::Type type, const QPointF &at, Qt::MouseButton button, Qt::MouseButtons buttons,
               const QSize &show = showSize, const QPointF &screenAt = QPointF(-1, -1));

    // Owned by the test: created in start(), deleted in cleanup(), null in between.
    Controller *controller = nullptr;
    // Built on the controller, so it is created after it and deleted before it.
    MessageTap *tap = nullptr;
};

// The expected strings contain fixed key codes and "meta 0", so the Caps Lock state and the layout
// setting are pinned here instead of being taken from the machine.
void tst_InputConvertGame::init()
{
    CapsLockState::setOverride(CapsLockState::ForceOff);
    Config::instance().setKeyboardLayout(0);
}

void tst_InputConvertGame::cleanup()
{
    // Both pointers may already be null, as after mouseLookResizeAndTeardown(), and deleting null
    // does nothing.
    delete tap;
    tap = nullptr;
    delete controller;
    controller = nullptr;
    // The override is not tied to the controller and would otherwise outlast the test.
    CapsLockState::setOverride(CapsLockState::UsePlatform);
    // A test that failed in game mode must not leave the cursor hidden for the next one.
    while (QGuiApplication::overrideCursor()) {
        // Override cursors form a stack and one call pops one entry, so this repeats until none is
        // left.
        QGuiApplication::restoreOverrideCursor();
    }
}

// Call once per test: a second call would overwrite both pointers without deleting the objects
// they hold.
void tst_InputConvertGame::start(const char *map)
{
    controller = new Controller(QString::fromUtf8(map));
    tap = new MessageTap(controller);
}

// Delivers the controller's pending Control events at once, without running the event loop, so
// timers such as the one that lifts a resting look do not fire here. The collected messages are
// cleared, so a call returns what came since the previous one, and an empty list means nothing was
// sent.
QStringList tst_InputConvertGame::deliver()
{
    QCoreApplication::sendPostedEvents(controller, QPixtunEvent::Control);
    QStringList out;
    for (const QByteArray &bytes : qAsConst(tap->messages)) {
        out << describe(bytes);
    }
    tap->messages.clear();
    return out;
}

// Sends the event without modifiers or text, which is why normal key messages read "meta 0". Key
// steps use showSize whatever size run() was given.
void tst_InputConvertGame::key(QEvent::Type type, int qtKey, bool autoRepeat)
{
    const QKeyEvent event(type, qtKey, Qt::NoModifier, QString(), autoRepeat);
    controller->handleKey(&event, frameSize, showSize);
}

void tst_InputConvertGame::mouse(QEvent::Type type, const QPointF &at, Qt::MouseButton button, Qt::MouseButtons buttons,
                                 const QSize &show, const QPointF &screenAt)
{
    // The default screenAt of (-1,-1) stands for "same as at", and a negative x is what selects
    // it. A caller that needs a real screen position must therefore pass one with x of 0 or more.
    const QPointF screen = screenAt.x() < 0 ? at : screenAt;
    const QMouseEvent event(type, at, screen, button, buttons, Qt::NoModifier);
    controller->handleMouse(PointerEvent::fromMouse(event, at, frameSize, show));
}

// Steps separated by spaces: "kp:Key_J" press, "kr:Key_J" release, "ka:Key_J" an
// auto-repeated release and press; "mp:RightButton" press, "mr:" release, "md:" double-click
// press (all at buttonAt); "w" one wheel notch at buttonAt.
void tst_InputConvertGame::run(const QString &script, const QSize &show)
{
    // Steps run in order and synchronously. The show argument reaches the mouse and wheel steps,
    // not the key steps.
    for (const QString &step : script.split(' ', Qt::SkipEmptyParts)) {
        const QString op = step.section(':', 0, 0);
        // Everything after the first colon; empty for "w", which takes no name.
        const QString name = step.section(':', 1);
        if (op == "kp") {
            key(QEvent::KeyPress, keyNamed(name));
        } else if (op == "kr") {
            key(QEvent::KeyRelease, keyNamed(name));
        } else if (op == "ka") {
            // Both events carry the auto-repeat flag, so the controller can tell them from a real
            // release and press only by that flag.
            key(QEvent::KeyRelease, keyNamed(name), true);
            key(QEvent::KeyPress, keyNamed(name), true);
        } else if (op == "mp" || op == "md") {
            // Qt sends a double-click event in place of the second press, hence the shared branch.
            // The buttons mask names just this button; run() does not remember others that are
            // still down.
            const Qt::MouseButton button = buttonNamed(name);
            mouse(op == "mp" ? QEvent::MouseButtonPress : QEvent::MouseButtonDblClick, buttonAt, button, button, show);
        } else if (op == "mr") {
            // Qt's mask on release no longer contains the released button, so the normal
            // conversion reports "buttons 0".
            mouse(QEvent::MouseButtonRelease, buttonAt, buttonNamed(name), Qt::NoButton, show);
        } else if (op == "w") {
            // An angle delta of 120 is one notch of a common wheel. The pixel delta stays empty.
            const QWheelEvent event(buttonAt, buttonAt, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                    Qt::NoScrollPhase, false);
            controller->handleWheel(PointerEvent::fromWheel(event, buttonAt, event.angleDelta(), frameSize, show));
        } else {
            qFatal("unknown step in test script");
        }
    }
}

// A row says whether to enter game mode first, which steps to play and the full list of messages
// in order. The list is exact, so a surplus message fails the row as a missing one does.
void tst_InputConvertGame::bindings_data()
{
    QTest::addColumn<bool>("gameMode");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("expected");

    // Frame 1000 x 500: J at (500,125), M at (900,50), K at (200,200), L from (100,100) to
    // (300,300), wheel centre (250,375), right button at (600,400), middle from (400,200) to (700,100).
    QTest::newRow("click") << true << "kp:Key_J kr:Key_J" << QStringList{"down#0 500,125", "up#0 500,125"};
    QTest::newRow("click twice") << true << "kp:Key_K kr:Key_K"
                                 << QStringList{"down#0 200,200", "up#0 200,200", "down#0 200,200", "up#0 200,200"};
    // The down and the move both belong to the press, the up to the release, as the rows that hold
    // L together with another key show.
    QTest::newRow("drag") << true << "kp:Key_L kr:Key_L"
                          << QStringList{"down#0 100,100", "move#0 300,300", "up#0 300,300"};
    // The flagged releases of J must not lift its touch; only the plain kr:Key_J does.
    QTest::newRow("held key repeats nothing")
        << true << "kp:Key_J ka:Key_J ka:Key_J kp:Key_L kr:Key_J kr:Key_L"
        << QStringList{"down#0 500,125", "down#1 100,100", "move#1 300,300", "up#0 500,125", "up#1 300,300"};
    QTest::newRow("two keys, two slots") << true << "kp:Key_J kp:Key_L kr:Key_J kr:Key_L"
                                         << QStringList{"down#0 500,125", "down#1 100,100", "move#1 300,300",
                                                        "up#0 500,125", "up#1 300,300"};
    // J frees slot 0 while L still holds slot 1, and M takes 0, the lowest free one. M stays
    // pressed at the end, so no up for it is expected, and its press alone does not yet lift L.
    QTest::newRow("a freed slot is taken first") << true << "kp:Key_J kp:Key_L kr:Key_J kp:Key_M kr:Key_L"
                                                 << QStringList{"down#0 500,125", "down#1 100,100", "move#1 300,300",
                                                                "up#0 500,125",   "down#0 900,50",  "up#1 300,300"};
    // None of these keys holds a touch, so there is nothing to lift. Bound keys also do not fall
    // back to the normal conversion in game mode.
    QTest::newRow("release without press") << true << "kr:Key_J kr:Key_L kr:Key_A" << QStringList{};
    // The touch lands on the wheel centre and then moves by the offset times the frame side: 250 -
    // 0.1 * 1000 = 150.
    QTest::newRow("steer left") << true << "kp:Key_A kr:Key_A"
                                << QStringList{"down#0 250,375", "move#0 150,375", "up#0 150,375"};
    QTest::newRow("steer right") << true << "kp:Key_D kr:Key_D"
                                 << QStringList{"down#0 250,375", "move#0 450,375", "up#0 450,375"};
    // Vertical offsets scale with the height: 375 - 0.05 * 500 = 350.
    QTest::newRow("steer up") << true << "kp:Key_W kr:Key_W"
                              << QStringList{"down#0 250,375", "move#0 250,350", "up#0 250,350"};
    QTest::newRow("steer down") << true << "kp:Key_S kr:Key_S"
                                << QStringList{"down#0 250,375", "move#0 250,450", "up#0 250,450"};
    // The held directions are summed on each change: W gives y 350, adding D gives x 450, letting
    // W go returns y to 375. The last release lifts the touch where it stands, without going back
    // to the centre.
    QTest::newRow("steer up, then up and right")
        << true << "kp:Key_W kp:Key_D kr:Key_W kr:Key_D"
        << QStringList{"down#0 250,375", "move#0 250,350", "move#0 450,350", "move#0 450,375", "up#0 450,375"};
    // Opposite keys add up instead of the later one winning: 250 - 100 + 200 = 350.
    QTest::newRow("steer left and right together")
        << true << "kp:Key_A kp:Key_D kr:Key_A kr:Key_D"
        << QStringList{"down#0 250,375", "move#0 150,375", "move#0 350,375", "move#0 450,375", "up#0 450,375"};
    // With all four held the point is 250 - 100 + 200 = 350 and 375 - 25 + 75 = 425. Releases then
    // take the offsets out one at a time.
    QTest::newRow("steer all four") << true << "kp:Key_A kp:Key_W kp:Key_D kp:Key_S kr:Key_A kr:Key_W kr:Key_D kr:Key_S"
                                    << QStringList{"down#0 250,375", "move#0 150,375", "move#0 150,350",
                                                   "move#0 350,350", "move#0 350,425", "move#0 450,425",
                                                   "move#0 450,450", "move#0 250,450", "up#0 250,450"};
    // The wheel has one touch for its four keys. It took slot 1 when S went down and must keep it
    // after S is released, because A is still held.
    QTest::newRow("steering keeps its slot when the first key is let go")
        << true << "kp:Key_J kp:Key_S kp:Key_A kr:Key_S kr:Key_A kr:Key_J"
        << QStringList{"down#0 500,125", "down#1 250,375", "move#1 250,450", "move#1 150,450",
                       "move#1 150,375", "up#1 150,375",   "up#0 500,125"};
    QTest::newRow("steering key repeats nothing")
        << true << "kp:Key_A ka:Key_A kp:Key_W kr:Key_A kr:Key_W"
        << QStringList{"down#0 250,375", "move#0 150,375", "move#0 150,350", "move#0 250,350", "up#0 250,350"};
    // The touch goes to the bound position, 0.6 * 1000 and 0.8 * 500, not to where the cursor was
    // at the press.
    QTest::newRow("mouse button click") << true << "mp:RightButton mr:RightButton"
                                        << QStringList{"down#0 600,400", "up#0 600,400"};
    // The md step must count as a press; if it were ignored, the second down and up would be
    // missing.
    QTest::newRow("mouse button double click")
        << true << "mp:RightButton mr:RightButton md:RightButton mr:RightButton"
        << QStringList{"down#0 600,400", "up#0 600,400", "down#0 600,400", "up#0 600,400"};
    QTest::newRow("mouse button drag") << true << "mp:MiddleButton mr:MiddleButton"
                                       << QStringList{"down#0 400,200", "move#0 700,100", "up#0 700,100"};
    // Key_Space and TaskButton are equal as numbers, so keys and buttons have to be told apart by
    // kind. If they were mixed up, Space would touch the Task button's point (900,450) instead of
    // (100,450).
    QTest::newRow("a key and a button of the same value")
        << true << "mp:TaskButton kp:Key_Space kr:Key_Space mr:TaskButton"
        << QStringList{"down#0 900,450", "down#1 100,450", "up#1 100,450", "up#0 900,450"};
    // Input without a binding still goes through the normal conversion, which scales (250,125) by
    // 1000/500 to (500,250).
    QTest::newRow("unbound key and button in game mode")
        << true << "kp:Key_B kr:Key_B mp:LeftButton mr:LeftButton"
        << QStringList{"key down 30 meta 0", "key up 30 meta 0", "mouse down 500,250 buttons 1",
                       "mouse up 500,250 buttons 0"};
    // In game mode the wheel is swallowed; the "outside game mode" row shows the scroll it sends
    // otherwise.
    QTest::newRow("wheel in game mode") << true << "w" << QStringList{};
    QTest::newRow("switch key release sends nothing") << true << "kr:Key_QuoteLeft" << QStringList{};

    QTest::newRow("outside game mode") << false << "kp:Key_J kr:Key_J mp:RightButton mr:RightButton w"
                                       << QStringList{"key down 38 meta 0", "key up 38 meta 0",
                                                      "mouse down 500,250 buttons 2", "mouse up 500,250 buttons 0",
                                                      "scroll 500,250 0 120"};
    // Each plain press of the switch key toggles, and neither toggle sends a message. J is never
    // released in normal mode, so no key up is expected for it.
    QTest::newRow("switch key toggles") << false
                                        << "kp:Key_J kp:Key_QuoteLeft kp:Key_J kr:Key_J kp:Key_QuoteLeft kp:Key_J"
                                        << QStringList{"key down 38 meta 0", "down#0 500,125", "up#0 500,125",
                                                       "key down 38 meta 0"};
    // If the repeated press counted, it would leave game mode again and J would come out as "key
    // down 38 meta 0".
    QTest::newRow("switch key repeats nothing")
        << false << "kp:Key_QuoteLeft ka:Key_QuoteLeft kp:Key_J" << QStringList{"down#0 500,125"};
    // Leaving lifts the click, the wheel and the drag at their current points. The later releases
    // then reach the normal conversion and go out as key ups, although no key down was sent for
    // them.
    QTest::newRow("leaving game mode lifts what is held")
        << true << "kp:Key_J kp:Key_W kp:Key_L kp:Key_QuoteLeft kr:Key_J kr:Key_W kr:Key_L"
        << QStringList{"down#0 500,125",   "down#1 250,375",   "move#1 250,350",  "down#2 100,100",
                       "move#2 300,300",   "up#0 500,125",     "up#1 250,350",    "up#2 300,300",
                       "key up 38 meta 0", "key up 51 meta 0", "key up 40 meta 0"};
    // J went down as a normal key, so its release in game mode finds no touch to lift, and no key
    // up is sent either.
    QTest::newRow("keys held into game mode lift nothing") << false << "kp:Key_J kp:Key_QuoteLeft kr:Key_J kp:Key_J"
                                                           << QStringList{"key down 38 meta 0", "down#0 500,125"};
    // The mode changes once the click is complete. After M has left game mode it stays a click,
    // and its next click brings game mode back, which the final J shows.
    QTest::newRow("switching click leaves and comes back")
        << true << "kp:Key_M kr:Key_M kp:Key_J kr:Key_J kp:Key_M kr:Key_M kp:Key_J"
        << QStringList{"down#0 900,50", "up#0 900,50", "key down 38 meta 0", "key up 38 meta 0",
                       "down#0 900,50", "up#0 900,50", "down#0 500,125"};
    QTest::newRow("switching click is a key until it has left game mode")
        << false << "kp:Key_M kr:Key_M" << QStringList{"key down 41 meta 0", "key up 41 meta 0"};
    // M leaves, the switch key returns, J touches, and the switch key leaves again and lifts J.
    // Leaving by the switch key ends M's special role, so M is then sent as key code 41.
    QTest::newRow("switch key after a switching click")
        << true << "kp:Key_M kr:Key_M kp:Key_QuoteLeft kp:Key_J kp:Key_QuoteLeft kp:Key_M"
        << QStringList{"down#0 900,50", "up#0 900,50", "down#0 500,125", "up#0 500,125", "key down 41 meta 0"};
}

void tst_InputConvertGame::bindings()
{
    QFETCH(bool, gameMode);
    QFETCH(QString, script);
    QFETCH(QStringList, expected);

    start(gameMap);
    if (gameMode) {
        run("kp:Key_QuoteLeft");
    }
    // Entering game mode must send nothing by itself. This also empties the tap before the script
    // starts.
    QCOMPARE(deliver(), QStringList{});
    run(script);
    QCOMPARE(deliver(), expected);
}

// Compares raw bytes, so that describe() and the controller cannot agree on a wrong layout
// unnoticed. It flushes by hand because deliver() would convert and clear the messages.
void tst_InputConvertGame::touchWireForm()
{
    start(gameMap);
    run("kp:Key_QuoteLeft kp:Key_J kp:Key_D");
    QCoreApplication::sendPostedEvents(controller, QPixtunEvent::Control);
    // One down for J, then a down and a move for the wheel; the move at index 2 is the one
    // checked.
    QCOMPARE(tap->messages.size(), 3);
    // Slot 1 (the wheel's), move to (450, 375) of 1000 x 500, pressure FF FF, no buttons.
    QCOMPARE(tap->messages.at(2).toHex(' '),
             QByteArray("02 02 00 00 00 00 00 00 00 01 00 00 01 c2 00 00 01 77 03 e8 01 f4 ff ff 00 00 00 00"));
}

void tst_InputConvertGame::slotsRunOut()
{
    // Eleven click keys: Key_0 to Key_9 and Key_Q, each at x = its index / 10.
    QStringList nodes;
    QStringList names;
    for (int i = 0; i <= 10; ++i) {
        const QString name = i < 10 ? QStringLiteral("Key_%1").arg(i) : QStringLiteral("Key_Q");
        names << name;
        // The fraction i / 10.0 times the frame width of 1000 gives x = i * 100, so Key_Q at 1.0
        // lands on x = 1000.
        nodes << QStringLiteral(R"({"type": "KMT_CLICK", "key": "%1", "pos": {"x": %2, "y": 0}, "switchMap": false})")
                     .arg(name)
                     .arg(i / 10.0);
    }
    const QByteArray map =
        QStringLiteral(R"({"switchKey": "Key_QuoteLeft", "keyMapNodes": [%1]})").arg(nodes.join(',')).toUtf8();
    start(map.constData());
    run("kp:Key_QuoteLeft");
    for (const QString &name : qAsConst(names)) {
        run("kp:" + name);
    }
    QStringList expected;
    for (int i = 0; i < 10; ++i) {
        expected << QStringLiteral("down#%1 %2,0").arg(i).arg(i * 100);
    }
    // Eleven keys were pressed but ten touches are expected: with no slot free, Key_Q is dropped
    // without a message.
    QCOMPARE(deliver(), expected);

    // The eleventh key got no slot, so its release lifts nothing; a freed slot serves it next.
    run("kr:Key_Q kr:Key_4 kp:Key_Q kr:Key_Q");
    // Key_Q's first release sends nothing, Key_4 lifts slot 4, and pressing Key_Q again takes that
    // slot, although the other nine are still held.
    QCOMPARE(deliver(), (QStringList{"up#4 400,0", "down#4 1000,0", "up#4 1000,0"}));
}

void tst_InputConvertGame::mouseSwitchKey()
{
    start(R"({"switchKey": "RightButton", "keyMapNodes": [
        {"type": "KMT_CLICK", "key": "LeftButton", "pos": {"x": 0.5, "y": 0.5}, "switchMap": false}]})");
    // The right button toggles on its press, and again on its double-click press; neither that nor
    // its release is sent. Both conversions give (500,250) here, so it is the "mouse" prefix or
    // the slot number that tells them apart.
    run("mp:LeftButton mr:LeftButton mp:RightButton mr:RightButton mp:LeftButton mr:LeftButton md:RightButton");
    run("mp:LeftButton mr:LeftButton");
    QCOMPARE(deliver(),
             (QStringList{"mouse down 500,250 buttons 1", "mouse up 500,250 buttons 0", "down#0 500,250",
                          "up#0 500,250", "mouse down 500,250 buttons 1", "mouse up 500,250 buttons 0"}));
}

void tst_InputConvertGame::brokenMapKeepsNormalConversion()
{
    // Has to be set up before start(), since the warning appears while the map is loaded. Qt Test
    // also fails the test if the message never comes.
    QTest::ignoreMessage(QtWarningMsg, "json error: unterminated object");
    start(R"({'switchKey': 'Key_QuoteLeft'})");
    QSignalSpy grab(controller, &Controller::grabCursor);
    run("kp:Key_QuoteLeft kp:Key_J mp:RightButton");
    // The key that would have been the switch key is now an ordinary one and goes out as code 68.
    QCOMPARE(deliver(), (QStringList{"key down 68 meta 0", "key down 38 meta 0", "mouse down 500,250 buttons 2"}));
    QCOMPARE(grab.count(), 0);
    QVERIFY(!QGuiApplication::overrideCursor());
}

void tst_InputConvertGame::mouseLook()
{
    start(lookMap);
    QSignalSpy grab(controller, &Controller::grabCursor);
    // Screen and widget position are the same for these moves; the edge jumps below need them to
    // differ.
    const auto move = [this](double x, double y) {
        mouse(QEvent::MouseMove, QPointF(x, y), Qt::NoButton, Qt::NoButton);
    };

    // Outside game mode moves are the normal conversion's (nothing without a button).
    move(250, 125);
    QCOMPARE(deliver(), QStringList{});
    QVERIFY(!QGuiApplication::overrideCursor());

    run("kp:Key_F");
    QCOMPARE(grab.count(), 1);
    // takeFirst() also removes the entry, so the count of 1 after leaving game mode refers to the
    // second signal alone.
    QCOMPARE(grab.takeFirst().at(0).toBool(), true);
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);

    // The first move starts at the centre; each later one adds its delta over the shown
    // size (ratio 1): +50 px of 500 is +0.1.
    move(250, 125);
    move(300, 125);
    move(300, 150);
    move(400, 150);
    // Vertical deltas use the shown height: 25 px of 250 is +0.1, or 50 frame pixels, giving y
    // 300. The last step is 100 px of 500, +0.2, giving x 800.
    QCOMPARE(deliver(), (QStringList{"down#0 500,250", "move#0 600,250", "move#0 600,300", "move#0 800,300"}));

    // 0.8 is still inside the band; past it the touch starts over at the centre.
    move(410, 150);
    // The one move makes both messages: 10 px of 500 is +0.02, so the touch is lifted at 0.82 and
    // set down again at the centre.
    QCOMPARE(deliver(), (QStringList{"up#0 820,300", "down#0 500,250"}));
    move(410, 130);
    // -20 px of 250 is -0.08, so y goes from 250 to 210.
    QCOMPARE(deliver(), (QStringList{"move#0 500,210"}));

    // Unbound buttons belong to the look: they send nothing. Bound keys still click.
    run("mp:LeftButton mr:LeftButton kp:Key_J kr:Key_J");
    // The look still holds slot 0, so J's click gets slot 1.
    QCOMPARE(deliver(), (QStringList{"down#1 500,125", "up#1 500,125"}));

    // Within 50 px of an edge the cursor jumps to the opposite side and nothing is sent.
    const QPointF widgetOrigin(100, 200);
    // The shown size is 500 x 250, so the cursor lands 50 px inside the opposite edge: x 450 or
    // 50, y 200 or 50. An axis that is not near an edge keeps its value, and the last pair jumps
    // on both.
    const QList<QPair<QPointF, QPointF>> jumps = {
        {QPointF(30, 130), QPointF(450, 130)}, {QPointF(480, 130), QPointF(50, 130)},
        {QPointF(200, 10), QPointF(200, 200)}, {QPointF(200, 240), QPointF(200, 50)},
        {QPointF(20, 230), QPointF(450, 50)},
    };
    for (const auto &jump : jumps) {
        // The widget origin is added so that screen and widget coordinates differ: a move at
        // (30,130) is at (130,330) on the screen and must put the cursor at (550,330).
        mouse(QEvent::MouseMove, jump.first, Qt::NoButton, Qt::NoButton, showSize, widgetOrigin + jump.first);
        QCOMPARE(deliver(), QStringList{});
        QCOMPARE(QCursor::pos(), (widgetOrigin + jump.second).toPoint());
    }
    // The jump is no movement of the look: the next delta is taken from where it landed.
    move(440, 60);
    // From the last landing point (450,50) to (440,60) is -10 px of 500 and +10 px of 250, or -20
    // and +20 in the frame, added to the (500,210) from before the jumps.
    QCOMPARE(deliver(), (QStringList{"move#0 480,230"}));

    // Leaving game mode lifts the look, shows the cursor and frees it.
    run("kp:Key_F");
    QCOMPARE(deliver(), (QStringList{"up#0 480,230"}));
    QCOMPARE(grab.count(), 1);
    QCOMPARE(grab.takeFirst().at(0).toBool(), false);
    QVERIFY(!QGuiApplication::overrideCursor());
}

// The timed lift needs a running event loop, which QTRY_COMPARE_WITH_TIMEOUT provides and
// deliver() does not. That is why the wait watches the tap's message count first and the text is
// read afterwards.
void tst_InputConvertGame::mouseLookRestsAndReleases()
{
    start(lookMap);
    run("kp:Key_F");
    mouse(QEvent::MouseMove, QPointF(250, 125), Qt::NoButton, Qt::NoButton);
    mouse(QEvent::MouseMove, QPointF(260, 125), Qt::NoButton, Qt::NoButton);
    QCOMPARE(deliver(), (QStringList{"down#0 500,250", "move#0 520,250"}));

    // A resting mouse lifts the touch after a second.
    QTRY_COMPARE_WITH_TIMEOUT(tap->messages.size(), 1, 3000);
    QCOMPARE(deliver(), (QStringList{"up#0 520,250"}));
    // The next move starts again at the start point.
    mouse(QEvent::MouseMove, QPointF(300, 125), Qt::NoButton, Qt::NoButton);
    // The 40 px since the last move are not applied: a fresh touch begins with a down at the start
    // point alone.
    QCOMPARE(deliver(), (QStringList{"down#0 500,250"}));
}

void tst_InputConvertGame::mouseLookResizeAndTeardown()
{
    start(lookMap);
    QSignalSpy grab(controller, &Controller::grabCursor);
    run("kp:Key_F");
    QCOMPARE(grab.count(), 1);

    // A new shown size asks for the confinement again, once.
    const QSize bigger(800, 400);
    // The first move brings the new size and with it the second signal; the next one has the same
    // size and must not add a third.
    mouse(QEvent::MouseMove, QPointF(400, 200), Qt::NoButton, Qt::NoButton, bigger);
    mouse(QEvent::MouseMove, QPointF(480, 200), Qt::NoButton, Qt::NoButton, bigger);
    QCOMPARE(grab.count(), 2);
    QCOMPARE(grab.at(1).at(0).toBool(), true);
    // Deltas are fractions of the new size: +80 px of 800 is +0.1.
    QCOMPARE(deliver(), (QStringList{"down#0 500,250", "move#0 600,250"}));

    // A wheel turn in game mode records the size too.
    const QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                            Qt::NoScrollPhase, false);
    // Going back to showSize is a change from the 800 x 400 recorded before, so the signal comes a
    // third time, though the wheel itself sends no message.
    controller->handleWheel(PointerEvent::fromWheel(wheel, wheel.position(), wheel.angleDelta(), frameSize, showSize));
    QCOMPARE(grab.count(), 3);
    QCOMPARE(deliver(), QStringList{});

    // The device window closing in game mode must not leave the cursor hidden or confined.
    delete tap;
    tap = nullptr;
    // The spy outlives the controller and keeps what it recorded, so a signal emitted during
    // destruction can still be checked below.
    delete controller;
    controller = nullptr;
    QCOMPARE(grab.count(), 4);
    QCOMPARE(grab.at(3).at(0).toBool(), false);
    QVERIFY(!QGuiApplication::overrideCursor());
}

void tst_InputConvertGame::replacedConverterGivesCursorBack()
{
    start(lookMap);
    QSignalSpy grab(controller, &Controller::grabCursor);
    // No mouse move has happened yet, so the look holds no touch and J gets slot 0.
    run("kp:Key_F kp:Key_J");
    QVERIFY(QGuiApplication::overrideCursor());

    // A new (empty) key-map text selects the normal conversion: the held touch is lifted,
    // the cursor shown and freed.
    controller->selectInputConverter(QString());
    QCOMPARE(deliver(), (QStringList{"down#0 500,125", "up#0 500,125"}));
    // The first signal came from entering game mode, the second from the replacement.
    QCOMPARE(grab.count(), 2);
    QCOMPARE(grab.at(1).at(0).toBool(), false);
    QVERIFY(!QGuiApplication::overrideCursor());
    // Under the new converter the former switch key has no special meaning and is sent as a normal
    // key.
    run("kp:Key_F");
    QCOMPARE(deliver(), (QStringList{"key down 34 meta 0"}));
}

// The Q_OBJECT class lives in this source file rather than a header, so its moc output has to be
// included after the class.
TESKRA_TEST_MAIN(tst_InputConvertGame)
#include "tst_inputconvertgame.moc"
