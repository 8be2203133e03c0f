/*
 * Sends Qt mouse, wheel and key events through a Controller and compares the bytes that come out
 * with messages built by hand. The Controller's handle functions convert an event and post the
 * result; deliver() hands the posted messages over and collects them from the tap, and hexList()
 * makes both sides readable. init() builds a new Controller and tap for every row and sets the
 * Caps Lock, layout and button preferences that the conversion reads, so that rows do not depend
 * on each other.
 */
#include <QDataStream>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtTest>

#include "app/config.h"
#include "common/testenvironment.h"
#include "control/capslockstate.h"
#include "control/controller.h"
#include "control/controlmsg.h"
#include "control/inputconvertnormal.h"
#include "control/pointerevent.h"
#include "messagetap.h"

namespace {
// Expected wire forms, written independently of the serialiser.
QByteArray touch(int action, int x, int y, int w, int h, int buttons)
{
    // QDataStream writes big-endian by default. A touch takes 28 bytes: kind 2, the action (0
    // down, 1 up, 2 move), pointer -1, the point, the frame size, a 16-bit field kept at 0xFFFF
    // and the buttons held.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint8(2) << quint8(action) << qint64(-1) << qint32(x) << qint32(y) << quint16(w) << quint16(h)
        << quint16(0xFFFF) << qint32(buttons);
    return bytes;
}

QByteArray scroll(int x, int y, int w, int h, int hScroll, int vScroll)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The horizontal amount comes before the vertical one, on the wire as in the parameters, so
    // one notch forward ends in 0 and 120.
    out << quint8(3) << qint32(x) << qint32(y) << quint16(w) << quint16(h) << qint32(hScroll) << qint32(vScroll);
    return bytes;
}

QByteArray keyMsg(int action, int keycode, int meta)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint8(0) << quint8(action) << qint32(keycode) << qint32(meta);
    return bytes;
}

QByteArray textMsg(const QByteArray &utf8)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint8(1) << quint16(utf8.size());
    // Appended directly, because streaming a QByteArray would put a 32-bit length of its own in
    // front. Nothing may be streamed afterwards: the stream still stands at byte 3 and would
    // overwrite the text. An a umlaut gives 01 00 02 c3 a4; the length counts bytes, not
    // characters.
    bytes.append(utf8);
    return bytes;
}

// One mouse event of a sequence; type None switches the buttons-as-touches preference to
// the value in button.
struct MouseStep {
    QEvent::Type type;
    int button;
    // The buttons held after the event, so a release no longer has its own button in here: a right
    // release during a left drag has right in button and left here.
    int buttons;
};

QString hexList(const QList<QByteArray> &list)
{
    QStringList out;
    for (const QByteArray &bytes : list) {
        out << QString::fromLatin1(bytes.toHex(' '));
    }
    // The separator shows where a message ends, so two messages cannot equal a single one made of
    // the same bytes.
    return out.join(" | ");
}

// Counts its own destruction, which shows when a forwarded message is deleted. The counter must
// outlive every instance, since the destructor writes through the pointer.
class CountedMsg : public ControlMsg
{
public:
    explicit CountedMsg(int *counter)
        : ControlMsg(CMK_CLIPBOARD_GET)
        , deleted(counter)
    { }
    ~CountedMsg() override { ++*deleted; }
    int *deleted;
};
}

Q_DECLARE_METATYPE(QEvent::Type)
Q_DECLARE_METATYPE(QVector<MouseStep>)

class tst_InputConvert : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this before each data row and cleanup() after it, also when the row failed.
    void init();
    void cleanup();
    void mouse_data();
    void mouse();
    void doubleClick();
    void buttonKeys_data();
    void buttonKeys();
    void wheel_data();
    void wheel();
    void key_data();
    void key();
    void keyTable_data();
    void keyTable();
    void typedText_data();
    void typedText();
    void longComposedText();
    void layoutReadForEveryKey();
    void forwardWithoutController();

private:
    QList<QByteArray> deliver();

    Controller *controller = nullptr;
    MessageTap *tap = nullptr;
};

void tst_InputConvert::init()
{
    controller = new Controller(QString());
    tap = new MessageTap(controller);
    // Without the override the Caps Lock state of the computer running the tests would change the
    // expected meta state of letters.
    CapsLockState::setOverride(CapsLockState::ForceOff);
    Config::instance().setKeyboardLayout(0);
    // mouse() and some rows of buttonKeys() turn this on; setting it here turns it off again for
    // the next row.
    Config::instance().setMouseButtonsAsTouches(false);
}

void tst_InputConvert::cleanup()
{
    delete tap;
    delete controller;
    // The override and the layout belong to the whole process, not to this object, and would
    // outlast the row.
    CapsLockState::setOverride(CapsLockState::UsePlatform);
    Config::instance().setKeyboardLayout(0);
}

QList<QByteArray> tst_InputConvert::deliver()
{
    // Hands over the waiting messages at once, without an event loop, and leaves other kinds of
    // posted events alone. The conversion is already done by then; only the delivery happens here.
    // Copying and clearing the tap makes each call return just what came since the last one.
    QCoreApplication::sendPostedEvents(controller, QPixtunEvent::Control);
    const QList<QByteArray> messages = tap->messages;
    tap->messages.clear();
    return messages;
}

void tst_InputConvert::mouse_data()
{
    QTest::addColumn<QEvent::Type>("type");
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QSize>("frameSize");
    QTest::addColumn<QSize>("showSize");
    QTest::addColumn<QByteArray>("expected");

    // Together with the widget size this gives the scale: on a 640 x 360 widget a point counts
    // double, so (320, 180) becomes (640, 360).
    const QSize hd(1280, 720);
    const int left = Qt::LeftButton;
    const int right = Qt::RightButton;
    const int none = Qt::NoButton;
    QTest::newRow("centre press") << QEvent::MouseButtonPress << QPointF(320, 180) << left << left << hd
                                  << QSize(640, 360) << touch(0, 640, 360, 1280, 720, 0x01);
    QTest::newRow("centre release") << QEvent::MouseButtonRelease << QPointF(320, 180) << left << none << hd
                                    << QSize(640, 360) << touch(1, 640, 360, 1280, 720, 0x00);
    // 3 * 1280 / 400 and 3 * 720 / 225 are both 9.6; cutting off the fraction would give 9.
    QTest::newRow("9.6 rounds to 10") << QEvent::MouseButtonPress << QPointF(3, 3) << left << left << hd
                                      << QSize(400, 225) << touch(0, 10, 10, 1280, 720, 0x01);
    QTest::newRow("3.2 rounds to 3") << QEvent::MouseButtonPress << QPointF(1, 1) << left << left << hd
                                     << QSize(400, 225) << touch(0, 3, 3, 1280, 720, 0x01);
    // 1 * 3 / 2 = 1.5 becomes 2 and 1 * 5 / 2 = 2.5 becomes 3. Rounding halves to even would give
    // 2 for both.
    QTest::newRow("half rounds up") << QEvent::MouseButtonPress << QPointF(1, 1) << left << left << QSize(3, 5)
                                    << QSize(2, 2) << touch(0, 2, 3, 3, 5, 0x01);
    // The fraction has to survive until after the scaling: 0.7 doubles to 1.4 and 99.4 to 198.8,
    // hence 1 and 199. Cutting the position to whole pixels first would give 0 and 198.
    QTest::newRow("fractional widget point") << QEvent::MouseButtonPress << QPointF(0.7, 99.4) << left << left
                                             << QSize(200, 200) << QSize(100, 100) << touch(0, 1, 199, 200, 200, 1);
    // A point on the far edge is not pulled back to 1279 and 719; it is sent equal to the frame
    // size.
    QTest::newRow("bottom right corner") << QEvent::MouseButtonRelease << QPointF(640, 360) << left << none << hd
                                         << QSize(640, 360) << touch(1, 1280, 720, 1280, 720, 0);
    QTest::newRow("drag with left") << QEvent::MouseMove << QPointF(100, 50) << none << left << hd << QSize(640, 360)
                                    << touch(2, 200, 100, 1280, 720, 0x01);
    QTest::newRow("drag with left and right") << QEvent::MouseMove << QPointF(100, 50) << none << (left | right) << hd
                                              << QSize(640, 360) << touch(2, 200, 100, 1280, 720, 0x03);
    // The right button alone makes no drag, even while its presses are touches; the rows above
    // have the left button held.
    QTest::newRow("move with right only")
        << QEvent::MouseMove << QPointF(100, 50) << none << right << hd << QSize(640, 360) << QByteArray();
    QTest::newRow("move without buttons")
        << QEvent::MouseMove << QPointF(100, 50) << none << none << hd << QSize(640, 360) << QByteArray();
    QTest::newRow("right press touches") << QEvent::MouseButtonPress << QPointF(10, 10) << right << right << hd
                                         << QSize(1280, 720) << touch(0, 10, 10, 1280, 720, 0x02);
    QTest::newRow("middle press") << QEvent::MouseButtonPress << QPointF(10, 10) << int(Qt::MiddleButton)
                                  << int(Qt::MiddleButton) << hd << QSize(1280, 720)
                                  << touch(0, 10, 10, 1280, 720, 0x04);
    // Back is 0x08 and forward 0x10, together 0x18. The third extra button is held as well but
    // left out of the message.
    QTest::newRow("back and forward held") << QEvent::MouseButtonPress << QPointF(10, 10) << int(Qt::BackButton)
                                           << int(Qt::BackButton | Qt::ForwardButton | Qt::ExtraButton3) << hd
                                           << QSize(1280, 720) << touch(0, 10, 10, 1280, 720, 0x18);
    QTest::newRow("right release keeps left held") << QEvent::MouseButtonRelease << QPointF(10, 10) << right << left
                                                   << hd << QSize(1280, 720) << touch(1, 10, 10, 1280, 720, 0x01);
    QTest::newRow("double-click event") << QEvent::MouseButtonDblClick << QPointF(10, 10) << left << left << hd
                                        << QSize(1280, 720) << QByteArray();
    // A widget without any extent gives no scale to divide by, so the press is not sent.
    QTest::newRow("empty widget") << QEvent::MouseButtonPress << QPointF(0, 0) << left << left << hd << QSize(0, 0)
                                  << QByteArray();
}

void tst_InputConvert::mouse()
{
    QFETCH(QEvent::Type, type);
    QFETCH(QPointF, position);
    QFETCH(int, button);
    QFETCH(int, buttons);
    QFETCH(QSize, frameSize);
    QFETCH(QSize, showSize);
    QFETCH(QByteArray, expected);

    // The conversion of every button to a touch; the keys of the right and middle buttons
    // are tested by buttonKeys.
    Config::instance().setMouseButtonsAsTouches(true);
    const QMouseEvent event(type, position, position, Qt::MouseButton(button), Qt::MouseButtons(buttons),
                            Qt::NoModifier);
    controller->handleMouse(PointerEvent::fromMouse(event, position, frameSize, showSize));
    const QList<QByteArray> messages = deliver();
    // An empty array in the table stands for no message at all, so it becomes an empty list.
    // wheel(), key() and typedText() use the same convention.
    const QList<QByteArray> wanted = expected.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{expected};
    QCOMPARE(hexList(messages), hexList(wanted));
}

void tst_InputConvert::doubleClick()
{
    // Qt reports a double click as press, release, double-click, release.
    const QSize frame(1280, 720);
    const QSize show(640, 360);
    const QPointF at(320, 180);
    const QEvent::Type sequence[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                     QEvent::MouseButtonRelease};
    for (QEvent::Type type : sequence) {
        const bool held = type != QEvent::MouseButtonRelease;
        const QMouseEvent event(type, at, at, Qt::LeftButton, held ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        controller->handleMouse(PointerEvent::fromMouse(event, at, frame, show));
    }
    // Four events give three messages: the double-click event itself sends nothing, while the
    // release after it still sends an up.
    const QList<QByteArray> expected = {touch(0, 640, 360, 1280, 720, 1), touch(1, 640, 360, 1280, 720, 0),
                                        touch(1, 640, 360, 1280, 720, 0)};
    QCOMPARE(hexList(deliver()), hexList(expected));
}

void tst_InputConvert::buttonKeys_data()
{
    QTest::addColumn<QVector<MouseStep>>("steps");
    QTest::addColumn<QList<QByteArray>>("expected");

    const QEvent::Type press = QEvent::MouseButtonPress;
    const QEvent::Type release = QEvent::MouseButtonRelease;
    const QEvent::Type twice = QEvent::MouseButtonDblClick;
    const QEvent::Type move = QEvent::MouseMove;
    const int left = Qt::LeftButton;
    const int right = Qt::RightButton;
    const int middle = Qt::MiddleButton;
    // The down goes out at the press and the up at the release, so holding the mouse button holds
    // the key. Code 4 is Back and 3 is Home, both without meta state.
    const QList<QByteArray> back{keyMsg(0, 4, 0), keyMsg(1, 4, 0)};
    const QList<QByteArray> home{keyMsg(0, 3, 0), keyMsg(1, 3, 0)};

    QTest::newRow("right click is Back") << QVector<MouseStep>{{press, right, right}, {release, right, 0}} << back;
    QTest::newRow("middle click is Home") << QVector<MouseStep>{{press, middle, middle}, {release, middle, 0}} << home;
    // Qt reports the second press of a double click as a double-click event.
    QTest::newRow("right double click is Back twice")
        << QVector<MouseStep>{{press, right, right}, {release, right, 0}, {twice, right, right}, {release, right, 0}}
        << back + back;
    // An up without its down would be half a key press for the unit, so a release counts only
    // after its press was seen.
    QTest::newRow("release without its press") << QVector<MouseStep>{{release, right, 0}} << QList<QByteArray>();
    QTest::newRow("move with right held") << QVector<MouseStep>{{move, Qt::NoButton, right}} << QList<QByteArray>();
    // Held keys are no part of the touch: the drag carries the left button alone.
    QTest::newRow("right click during a drag")
        << QVector<MouseStep>{{press, left, left},
                              {press, right, left | right},
                              {move, Qt::NoButton, left | right},
                              {release, right, left},
                              {release, left, 0}}
        << QList<QByteArray>{touch(0, 10, 10, 1280, 720, 1), keyMsg(0, 4, 0), touch(2, 10, 10, 1280, 720, 1),
                             keyMsg(1, 4, 0), touch(1, 10, 10, 1280, 720, 0)};
    QTest::newRow("as touches: right")
        << QVector<MouseStep>{{QEvent::None, 1, 0}, {press, right, right}, {release, right, 0}}
        << QList<QByteArray>{touch(0, 10, 10, 1280, 720, 2), touch(1, 10, 10, 1280, 720, 0)};
    QTest::newRow("as touches: middle during a drag")
        << QVector<MouseStep>{{QEvent::None, 1, 0}, {press, left, left}, {press, middle, left | middle}}
        << QList<QByteArray>{touch(0, 10, 10, 1280, 720, 1), touch(0, 10, 10, 1280, 720, 5)};
    // A Back held down on the unit would become a long press: its up must follow.
    QTest::newRow("preference changed while Back is down")
        << QVector<MouseStep>{{press, right, right}, {QEvent::None, 1, 0}, {release, right, 0}} << back;
    QTest::newRow("preference changed while a touch is down")
        << QVector<MouseStep>{{QEvent::None, 1, 0}, {press, right, right}, {QEvent::None, 0, 0}, {release, right, 0}}
        << QList<QByteArray>{touch(0, 10, 10, 1280, 720, 2)};
}

void tst_InputConvert::buttonKeys()
{
    QFETCH(QVector<MouseStep>, steps);
    QFETCH(QList<QByteArray>, expected);
    const QPointF at(10, 10);
    for (const MouseStep &step : steps) {
        if (step.type == QEvent::None) {
            // Messages are collected only after the last step, so the rows that switch midway show
            // that an event is converted when it is handled and not at delivery.
            Config::instance().setMouseButtonsAsTouches(step.button != 0);
            continue;
        }
        const QMouseEvent event(step.type, at, at, Qt::MouseButton(step.button), Qt::MouseButtons(step.buttons),
                                Qt::NoModifier);
        controller->handleMouse(PointerEvent::fromMouse(event, at, QSize(1280, 720), QSize(1280, 720)));
    }
    QCOMPARE(hexList(deliver()), hexList(expected));
}

void tst_InputConvert::wheel_data()
{
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<QPoint>("angleDelta");
    QTest::addColumn<QSize>("showSize");
    QTest::addColumn<QByteArray>("expected");

    const QSize show(640, 360);
    QTest::newRow("notch forward") << QPointF(5, 10) << QPoint(0, 120) << show << scroll(10, 20, 1280, 720, 0, 120);
    QTest::newRow("notch backward") << QPointF(5, 10) << QPoint(0, -120) << show << scroll(10, 20, 1280, 720, 0, -120);
    QTest::newRow("horizontal right") << QPointF(320, 180) << QPoint(120, 0) << show
                                      << scroll(640, 360, 1280, 720, 120, 0);
    QTest::newRow("horizontal left") << QPointF(320, 180) << QPoint(-120, 0) << show
                                     << scroll(640, 360, 1280, 720, -120, 0);
    // Only the axis with the larger amount goes out: (30, 240) sends 240 vertically and loses the
    // 30. The next row does this for -240 against 30, so the sign does not matter for the choice.
    QTest::newRow("mostly vertical") << QPointF(0, 0) << QPoint(30, 240) << show << scroll(0, 0, 1280, 720, 0, 240);
    QTest::newRow("mostly horizontal") << QPointF(0, 0) << QPoint(-240, 30) << show << scroll(0, 0, 1280, 720, -240, 0);
    QTest::newRow("rounded position") << QPointF(1.5, 1) << QPoint(0, 120) << QSize(400, 225)
                                      << scroll(5, 3, 1280, 720, 0, 120);
    // A default QSize is -1 by -1 and not 0 by 0, and has to count as empty too.
    QTest::newRow("empty widget") << QPointF(0, 0) << QPoint(0, 120) << QSize() << QByteArray();
}

void tst_InputConvert::wheel()
{
    QFETCH(QPointF, position);
    QFETCH(QPoint, angleDelta);
    QFETCH(QSize, showSize);
    QFETCH(QByteArray, expected);

    const QWheelEvent event(position, position, QPoint(), angleDelta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                            false);
    controller->handleWheel(PointerEvent::fromWheel(event, position, angleDelta, QSize(1280, 720), showSize));
    const QList<QByteArray> wanted = expected.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{expected};
    QCOMPARE(hexList(deliver()), hexList(wanted));
}

void tst_InputConvert::key_data()
{
    QTest::addColumn<QEvent::Type>("type");
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("capsLock");
    QTest::addColumn<int>("layout");
    QTest::addColumn<QByteArray>("expected");

    const QEvent::Type press = QEvent::KeyPress;
    const QEvent::Type release = QEvent::KeyRelease;
    // In the expected meta state Shift is 0x41, Alt 0x02, Ctrl 0x1000 and Meta 0x10000; all four
    // together give 0x11043.
    const int shift = Qt::ShiftModifier;
    const int ctrl = Qt::ControlModifier;
    const int alt = Qt::AltModifier;
    const int meta = Qt::MetaModifier;
    QTest::newRow("A") << press << int(Qt::Key_A) << 0 << false << 0 << keyMsg(0, 29, 0);
    QTest::newRow("A released") << release << int(Qt::Key_A) << 0 << false << 0 << keyMsg(1, 29, 0);
    QTest::newRow("Shift+A") << press << int(Qt::Key_A) << shift << false << 0 << keyMsg(0, 29, 0x41);
    // Caps Lock turns Shift around for letters: alone it gives 0x41, with Shift 0. The digit key
    // is untouched, so Shift+1 keeps 0x41 and 1 alone has 0. Ctrl stays in place, which leaves
    // 0x1000 for Shift+Ctrl+A.
    QTest::newRow("Caps Lock A") << press << int(Qt::Key_A) << 0 << true << 0 << keyMsg(0, 29, 0x41);
    QTest::newRow("Caps Lock Shift+A") << press << int(Qt::Key_A) << shift << true << 0 << keyMsg(0, 29, 0);
    QTest::newRow("Caps Lock Z") << press << int(Qt::Key_Z) << 0 << true << 0 << keyMsg(0, 54, 0x41);
    QTest::newRow("Caps Lock Shift+1") << press << int(Qt::Key_Exclam) << shift << true << 0 << keyMsg(0, 8, 0x41);
    QTest::newRow("Caps Lock 1") << press << int(Qt::Key_1) << 0 << true << 0 << keyMsg(0, 8, 0);
    QTest::newRow("Caps Lock Shift+Ctrl+A")
        << press << int(Qt::Key_A) << (shift | ctrl) << true << 0 << keyMsg(0, 29, 0x1000);
    QTest::newRow("Ctrl+C") << press << int(Qt::Key_C) << ctrl << false << 0 << keyMsg(0, 31, 0x1000);
    QTest::newRow("Ctrl+Shift+Z") << press << int(Qt::Key_Z) << (ctrl | shift) << false << 0 << keyMsg(0, 54, 0x1041);
    // With Alt or Meta a printable key is not sent, while keys such as Left and Return keep their
    // code and carry the modifier.
    QTest::newRow("Alt+A") << press << int(Qt::Key_A) << alt << false << 0 << QByteArray();
    QTest::newRow("Meta+A") << press << int(Qt::Key_A) << meta << false << 0 << QByteArray();
    QTest::newRow("Alt+Left") << press << int(Qt::Key_Left) << alt << false << 0 << keyMsg(0, 21, 0x02);
    QTest::newRow("Meta+Return") << press << int(Qt::Key_Return) << meta << false << 0 << keyMsg(0, 66, 0x10000);
    QTest::newRow("Ctrl+Alt+Shift+Meta+Tab")
        << press << int(Qt::Key_Tab) << (ctrl | alt | shift | meta) << false << 0 << keyMsg(0, 61, 0x11043);
    QTest::newRow("F1") << press << int(Qt::Key_F1) << 0 << false << 0 << keyMsg(0, 82, 0);
    QTest::newRow("F2") << press << int(Qt::Key_F2) << 0 << false << 0 << QByteArray();
    QTest::newRow("Shift alone") << press << int(Qt::Key_Shift) << shift << false << 0 << QByteArray();
    // Qt sends this event ahead of the key press itself, so converting it too would double the
    // key.
    QTest::newRow("shortcut override event")
        << QEvent::ShortcutOverride << int(Qt::Key_A) << 0 << false << 0 << QByteArray();
    // With layout 1 some symbols need another Shift state than the one held. Colon is typed
    // without Shift on a Japanese keyboard, but code 74 gives it only with Shift, so 0x01 is
    // added. The apostrophe is the reverse: typed with Shift, while code 75 gives it without, so
    // Shift is taken away.
    QTest::newRow("Japanese colon") << press << int(Qt::Key_Colon) << 0 << false << 1 << keyMsg(0, 74, 0x01);
    // For these keys the state is replaced and not added to: Ctrl is lost and only 0x01 remains.
    QTest::newRow("Japanese at with Ctrl") << press << int(Qt::Key_At) << ctrl << false << 1 << keyMsg(0, 9, 0x01);
    QTest::newRow("Japanese Shift+apostrophe")
        << press << int(Qt::Key_Apostrophe) << shift << false << 1 << keyMsg(0, 75, 0);
    QTest::newRow("Japanese Shift+equal") << press << int(Qt::Key_Equal) << shift << false << 1 << keyMsg(0, 70, 0);
    // A release is remapped like its press, so that down and up name the same key and state.
    QTest::newRow("Japanese Shift+grave released")
        << release << int(Qt::Key_QuoteLeft) << shift << false << 1 << keyMsg(1, 68, 0);
    QTest::newRow("Japanese leaves other keys")
        << press << int(Qt::Key_Semicolon) << shift << false << 1 << keyMsg(0, 74, 0x41);
    QTest::newRow("Japanese Alt+colon still unsent")
        << press << int(Qt::Key_Colon) << alt << false << 1 << QByteArray();
    QTest::newRow("US colon") << press << int(Qt::Key_Colon) << shift << false << 0 << keyMsg(0, 74, 0x41);
    QTest::newRow("US Shift+apostrophe") << press << int(Qt::Key_Apostrophe) << shift << false << 0
                                         << keyMsg(0, 75, 0x41);
    // A layout value of 2 acts like 0, so colon goes out without the added Shift.
    QTest::newRow("unknown layout value") << press << int(Qt::Key_Colon) << 0 << false << 2 << keyMsg(0, 74, 0);
}

void tst_InputConvert::key()
{
    QFETCH(QEvent::Type, type);
    QFETCH(int, qtKey);
    QFETCH(int, modifiers);
    QFETCH(bool, capsLock);
    QFETCH(int, layout);
    QFETCH(QByteArray, expected);

    CapsLockState::setOverride(capsLock ? CapsLockState::ForceOn : CapsLockState::ForceOff);
    Config::instance().setKeyboardLayout(layout);
    const QKeyEvent event(type, qtKey, Qt::KeyboardModifiers(modifiers));
    controller->handleKey(&event, QSize(1280, 720), QSize(640, 360));
    const QList<QByteArray> wanted = expected.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{expected};
    QCOMPARE(hexList(deliver()), hexList(wanted));
}

void tst_InputConvert::keyTable_data()
{
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<int>("keycode");
    // True for keys that keep their code under Alt and Meta; for the others keyTable() then
    // expects 0.
    QTest::addColumn<bool>("special");

    const struct {
        int key;
        int code;
    } specials[] = {
        {Qt::Key_Escape, 4},  {Qt::Key_Tab, 61},      {Qt::Key_Backspace, 67}, {Qt::Key_Return, 66},
        {Qt::Key_Enter, 160}, {Qt::Key_Delete, 112},  {Qt::Key_Home, 122},     {Qt::Key_End, 123},
        {Qt::Key_Left, 21},   {Qt::Key_Up, 19},       {Qt::Key_Right, 22},     {Qt::Key_Down, 20},
        {Qt::Key_PageUp, 92}, {Qt::Key_PageDown, 93}, {Qt::Key_F1, 82},
    };
    for (const auto &row : specials) {
        QTest::addRow("special 0x%x", row.key) << row.key << row.code << true;
    }
    for (int i = 0; i <= 9; ++i) {
        // Digit 0 has code 7 and digit 9 has 16; the letters below run from 29 for A to 54 for Z.
        QTest::addRow("digit %d", i) << int(Qt::Key_0) + i << 7 + i << false;
    }
    for (int i = 0; i < 26; ++i) {
        QTest::addRow("letter %c", 'A' + i) << int(Qt::Key_A) + i << 29 + i << false;
    }
    // Both symbols of a US key share its code, and the Shift bit of the message tells them apart:
    // the exclamation mark has 8, like the digit 1.
    const struct {
        int key;
        int code;
    } printables[] = {
        {Qt::Key_Space, 62},       {Qt::Key_ParenRight, 7},    {Qt::Key_Close, 7},       {Qt::Key_Exclam, 8},
        {Qt::Key_At, 9},           {Qt::Key_NumberSign, 10},   {Qt::Key_Dollar, 11},     {Qt::Key_Percent, 12},
        {Qt::Key_AsciiCircum, 13}, {Qt::Key_Ampersand, 14},    {Qt::Key_Asterisk, 15},   {Qt::Key_ParenLeft, 16},
        {Qt::Key_Open, 16},        {Qt::Key_Comma, 55},        {Qt::Key_Less, 55},       {Qt::Key_Period, 56},
        {Qt::Key_Greater, 56},     {Qt::Key_QuoteLeft, 68},    {Qt::Key_AsciiTilde, 68}, {Qt::Key_Minus, 69},
        {Qt::Key_Underscore, 69},  {Qt::Key_Equal, 70},        {Qt::Key_Plus, 70},       {Qt::Key_BracketLeft, 71},
        {Qt::Key_BraceLeft, 71},   {Qt::Key_BracketRight, 72}, {Qt::Key_BraceRight, 72}, {Qt::Key_Backslash, 73},
        {Qt::Key_Bar, 73},         {Qt::Key_Semicolon, 74},    {Qt::Key_Colon, 74},      {Qt::Key_Apostrophe, 75},
        {Qt::Key_QuoteDbl, 75},    {Qt::Key_Slash, 76},        {Qt::Key_Question, 76},
    };
    for (const auto &row : printables) {
        QTest::addRow("printable 0x%x", row.key) << row.key << row.code << false;
    }
    // A code of 0 means that there is none. The list has modifiers on their own, function keys
    // other than F1, a letter outside A to Z and key 0 itself.
    const int unsent[] = {Qt::Key_F2,
                          Qt::Key_F12,
                          Qt::Key_Insert,
                          Qt::Key_Control,
                          Qt::Key_Shift,
                          Qt::Key_Alt,
                          Qt::Key_Meta,
                          Qt::Key_CapsLock,
                          Qt::Key_VolumeUp,
                          Qt::Key_Print,
                          Qt::Key_unknown,
                          Qt::Key_Agrave,
                          0};
    for (int keyValue : unsent) {
        QTest::addRow("unsent 0x%x", keyValue) << keyValue << 0 << false;
    }
}

void tst_InputConvert::keyTable()
{
    QFETCH(int, qtKey);
    QFETCH(int, keycode);
    QFETCH(bool, special);

    QCOMPARE(InputConvertNormal::convertKeyCode(qtKey, Qt::NoModifier), keycode);
    QCOMPARE(InputConvertNormal::convertKeyCode(qtKey, Qt::ShiftModifier | Qt::ControlModifier), keycode);
    QCOMPARE(InputConvertNormal::convertKeyCode(qtKey, Qt::AltModifier), special ? keycode : 0);
    QCOMPARE(InputConvertNormal::convertKeyCode(qtKey, Qt::MetaModifier), special ? keycode : 0);
}

void tst_InputConvert::typedText_data()
{
    QTest::addColumn<QEvent::Type>("type");
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    const QEvent::Type press = QEvent::KeyPress;
    const QEvent::Type release = QEvent::KeyRelease;
    const int ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    QTest::newRow("a umlaut") << press << int(Qt::Key_Adiaeresis) << 0 << "\u00e4" << textMsg("\xc3\xa4");
    // A text message has no up, so only the press sends something.
    QTest::newRow("a umlaut released") << release << int(Qt::Key_Adiaeresis) << 0 << "\u00e4" << QByteArray();
    QTest::newRow("Shift+a umlaut") << press << int(Qt::Key_Adiaeresis) << int(Qt::ShiftModifier) << "\u00c4"
                                    << textMsg("\xc3\x84");
    QTest::newRow("sharp s") << press << int(Qt::Key_ssharp) << 0 << "\u00df" << textMsg("\xc3\x9f");
    QTest::newRow("CJK") << press << 0x6f22 << 0 << "\u6f22" << textMsg("\xe6\xbc\xa2");
    QTest::newRow("emoji") << press << 0x1f600 << 0 << "\U0001f600" << textMsg("\xf0\x9f\x98\x80");
    // Windows reports AltGr as Ctrl+Alt.
    QTest::newRow("AltGr euro") << press << 0x20ac << ctrlAlt << "\u20ac" << textMsg("\xe2\x82\xac");
    // This key has code 9, but with Alt among the modifiers that code is withheld, so the
    // character goes out as text.
    QTest::newRow("AltGr at sign") << press << int(Qt::Key_At) << ctrlAlt << "@" << textMsg("@");
    // A dead key composed by the platform: the plain letter's key with the accented text.
    QTest::newRow("composed e acute on the E key") << press << int(Qt::Key_E) << 0 << "\u00e9" << textMsg("\xc3\xa9");
    // The press went out as text, so a key message now would be an up without a down.
    QTest::newRow("composed release") << release << int(Qt::Key_E) << 0 << "\u00e9" << QByteArray();
    QTest::newRow("plain a stays a key") << press << int(Qt::Key_A) << 0 << "a" << keyMsg(0, 29, 0);
    QTest::newRow("Shift+A stays a key") << press << int(Qt::Key_A) << int(Qt::ShiftModifier) << "A"
                                         << keyMsg(0, 29, 0x41);
    // The event's text is a control character, "\r" here and "\x01" for Ctrl+A in the next row; it
    // is not typed, and the key code is used instead.
    QTest::newRow("Return stays a key") << press << int(Qt::Key_Return) << 0 << "\r" << keyMsg(0, 66, 0);
    QTest::newRow("Ctrl+A stays a key") << press << int(Qt::Key_A) << int(Qt::ControlModifier) << "\x01"
                                        << keyMsg(0, 29, 0x1000);
    // Ctrl, Alt or Meta on its own makes the key a shortcut. There is no code to send for it, and
    // the letter must not turn up as typed text either.
    QTest::newRow("Ctrl+a umlaut is a shortcut")
        << press << int(Qt::Key_Adiaeresis) << int(Qt::ControlModifier) << "\u00e4" << QByteArray();
    QTest::newRow("Alt+a umlaut is a shortcut")
        << press << int(Qt::Key_Adiaeresis) << int(Qt::AltModifier) << "\u00e4" << QByteArray();
    QTest::newRow("Meta+e acute is a shortcut")
        << press << int(Qt::Key_Eacute) << int(Qt::MetaModifier) << "\u00e9" << QByteArray();
    QTest::newRow("unknown key with a control character") << press << 0x01001250 << 0 << "\x1b" << QByteArray();
}

void tst_InputConvert::typedText()
{
    QFETCH(QEvent::Type, type);
    QFETCH(int, qtKey);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    const QKeyEvent event(type, qtKey, Qt::KeyboardModifiers(modifiers), text);
    controller->handleKey(&event, QSize(1280, 720), QSize(640, 360));
    const QList<QByteArray> wanted = expected.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{expected};
    QCOMPARE(hexList(deliver()), hexList(wanted));
}

void tst_InputConvert::longComposedText()
{
    // Over one message's 300 characters: split, never between the halves of a pair.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    // The limit counts UTF-16 units, and the emoji takes two of them, the 300th and the 301st.
    // Cutting after 300 would split it, so the first message stops at 299. The second has the
    // emoji and 298 y, which is 300 units in 302 bytes; the third has the last two y and the z.
    const QString text = QString(299, 'x') + emoji + QString(300, 'y') + "z";
    controller->handleText(text);
    controller->handleText(QString());
    QCOMPARE(hexList(deliver()),
             hexList({textMsg(QByteArray(299, 'x')), textMsg("\xf0\x9f\x98\x80" + QByteArray(298, 'y')),
                      textMsg(QByteArray(2, 'y') + "z")}));
}

void tst_InputConvert::layoutReadForEveryKey()
{
    const QKeyEvent colon(QEvent::KeyPress, Qt::Key_Colon, Qt::NoModifier);
    // Invalid sizes do no harm here, because a key message carries no position.
    controller->handleKey(&colon, QSize(), QSize());
    Config::instance().setKeyboardLayout(1);
    controller->handleKey(&colon, QSize(), QSize());
    Config::instance().setKeyboardLayout(0);
    controller->handleKey(&colon, QSize(), QSize());
    // All three messages are delivered after the last change, so the 0x01 in the middle shows that
    // the layout was read in handleKey(), and neither once at construction nor at delivery.
    QCOMPARE(hexList(deliver()), hexList({keyMsg(0, 74, 0), keyMsg(0, 74, 0x01), keyMsg(0, 74, 0)}));
}

void tst_InputConvert::forwardWithoutController()
{
    int deleted = 0;
    QObject notAController;
    auto *converter = new InputConvertNormal(&notAController);
    // The converter takes over the message: under a parent that is no Controller it deletes it at
    // once.
    converter->forwardMessage(new CountedMsg(&deleted));
    QCOMPARE(deleted, 1);
    converter->forwardMessage(nullptr);

    // A converter whose Controller is gone deletes the message instead of posting it.
    auto *owner = new Controller(QString());
    auto *orphan = new InputConvertNormal(owner);
    // Takes the converter out of the owner's children, as deleting the owner would otherwise
    // delete it too. From here on it has to be deleted by hand.
    orphan->setParent(nullptr);
    delete owner;
    orphan->forwardMessage(new CountedMsg(&deleted));
    QCOMPARE(deleted, 2);
    delete orphan;

    // With the Controller alive the message is posted, and deleted by Qt after delivery.
    InputConvertNormal live(controller);
    live.forwardMessage(new CountedMsg(&deleted));
    // Still 2, because the message is posted but not yet delivered; deliver() is what brings the
    // count to 3.
    QCOMPARE(deleted, 2);
    QCOMPARE(deliver().size(), 1);
    QCOMPARE(deleted, 3);
}

TESKRA_TEST_MAIN(tst_InputConvert)
#include "tst_inputconvert.moc"
