#include "control/inputconvertnormal.h"

#include <QKeyEvent>
#include <QRect>

#include "app/config.h"
#include "control/androidinput.h"
#include "control/capslockstate.h"
#include "control/controlmsg.h"
#include "control/pointerevent.h"

namespace {
using namespace AndroidInput;
const qint64 mousePointerId = -1;
const int keyboardLayoutJapanese = 1;
}

InputConvertNormal::InputConvertNormal(QObject *parent)
    : InputConvertBase(parent)
    , buttonKeysDown(Qt::NoButton)
    , buttonsAsTouches(Config::instance().mouseButtonsAsTouches())
{
    // Kept, not read for every event; a change in the preferences applies at once.
    connect(&Config::instance(), &Config::mouseButtonsAsTouchesChanged, this,
            [this](bool asTouches) { buttonsAsTouches = asTouches; });
}

InputConvertNormal::~InputConvertNormal() = default;

int InputConvertNormal::convertMouseButtons(Qt::MouseButtons buttons)
{
    int bits = 0;
    if (buttons & Qt::LeftButton) {
        bits |= 0x01;
    }
    if (buttons & Qt::RightButton) {
        bits |= 0x02;
    }
    if (buttons & Qt::MiddleButton) {
        bits |= 0x04;
    }
    if (buttons & Qt::BackButton) {
        bits |= 0x08;
    }
    if (buttons & Qt::ForwardButton) {
        bits |= 0x10;
    }
    return bits;
}

void InputConvertNormal::handleMouse(const PointerEvent &event)
{
    // An empty widget has no picture to point at.
    if (event.showSize.isEmpty()) {
        return;
    }
    if (handleButtonKey(event)) {
        return;
    }
    int action = 0;
    switch (event.type) {
    case QEvent::MouseButtonPress:
        action = motionActionDown;
        break;
    case QEvent::MouseButtonRelease:
        action = motionActionUp;
        break;
    case QEvent::MouseMove:
        if (!(event.buttons & Qt::LeftButton)) {
            return;
        }
        action = motionActionMove;
        break;
    default:
        return;
    }
    Qt::MouseButtons held = event.buttons;
    if (!buttonsAsTouches) {
        // Buttons that press keys are no part of a touch.
        held &= ~(Qt::RightButton | Qt::MiddleButton);
    }
    auto *msg = new ControlMsg(ControlMsg::CMK_TOUCH);
    msg->setTouchData(mousePointerId, action, convertMouseButtons(held), QRect(event.framePoint, event.frameSize),
                      1.0f);
    forwardMessage(msg);
}

bool InputConvertNormal::handleButtonKey(const PointerEvent &event)
{
    const Qt::MouseButton button = event.button;
    int keycode = 0;
    if (button == Qt::RightButton) {
        keycode = keycodeBack;
    } else if (button == Qt::MiddleButton) {
        keycode = keycodeHome;
    } else {
        return false;
    }
    int action = 0;
    switch (event.type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: // the second press of a quick double click
        if (buttonsAsTouches) {
            return false;
        }
        if (buttonKeysDown & button) {
            return true; // its key is down already
        }
        buttonKeysDown |= button;
        action = keyActionDown;
        break;
    case QEvent::MouseButtonRelease:
        // A key that went down is let up even when the preference changed meanwhile; a
        // release whose press was not seen sends no lone key up.
        if (!(buttonKeysDown & button)) {
            return !buttonsAsTouches;
        }
        buttonKeysDown &= ~button;
        action = keyActionUp;
        break;
    default:
        return false;
    }
    auto *msg = new ControlMsg(ControlMsg::CMK_KEY);
    msg->setKeyData(action, keycode, 0);
    forwardMessage(msg);
    return true;
}

void InputConvertNormal::handleWheel(const PointerEvent &event)
{
    if (event.showSize.isEmpty()) {
        return;
    }
    // The single-axis delta and orientation, decided as Qt's delta()/orientation() do.
    const QPoint angle = event.angleDelta;
    const bool horizontal = qAbs(angle.x()) > qAbs(angle.y());
    const int hScroll = horizontal ? angle.x() : 0;
    const int vScroll = horizontal ? 0 : angle.y();

    auto *msg = new ControlMsg(ControlMsg::CMK_SCROLL);
    msg->setScrollData(QRect(event.framePoint, event.frameSize), hScroll, vScroll);
    forwardMessage(msg);
}

void InputConvertNormal::handleKey(const QKeyEvent *event, const QSize &frameSize, const QSize &showSize)
{
    Q_UNUSED(frameSize)
    Q_UNUSED(showSize)
    if (!event) {
        return;
    }
    int action = 0;
    switch (event->type()) {
    case QEvent::KeyPress:
        action = keyActionDown;
        break;
    case QEvent::KeyRelease:
        action = keyActionUp;
        break;
    default:
        return;
    }
    const int key = event->key();
    const int keycode = convertKeyCode(key, event->modifiers());
    // Typed as text when the press brings characters that no key event can type; its
    // release then sends nothing.
    const QString text = textOfKey(event, keycode);
    if (!text.isEmpty()) {
        if (action == keyActionDown) {
            forwardText(text);
        }
        return;
    }
    if (keycode == 0) {
        return;
    }
    int metaState = convertMetastate(event->modifiers(), CapsLockState::isOn(), keycode);

    // On a Japanese keyboard Qt reports these keys with the symbol of the Japanese key cap;
    // the device expects the US key that sits in the same place with this Shift state.
    // Read for every key so that a change in the preferences applies at once.
    if (Config::instance().keyboardLayout() == keyboardLayoutJapanese) {
        switch (key) {
        case Qt::Key_Apostrophe:
        case Qt::Key_Equal:
        case Qt::Key_QuoteLeft:
            metaState = 0;
            break;
        case Qt::Key_Colon:
        case Qt::Key_At:
            metaState = metaShiftOn;
            break;
        default:
            break;
        }
    }

    auto *msg = new ControlMsg(ControlMsg::CMK_KEY);
    msg->setKeyData(action, keycode, metaState);
    forwardMessage(msg);
}

QString InputConvertNormal::textOfKey(const QKeyEvent *event, int keycode)
{
    QString text = event->text();
    if (text.isEmpty()) {
        return QString();
    }
    // Ctrl and Alt together is how Windows reports AltGr; any other of these makes the key
    // a shortcut, never text.
    const Qt::KeyboardModifiers shortcut =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (shortcut != Qt::NoModifier && shortcut != (Qt::ControlModifier | Qt::AltModifier)) {
        return QString();
    }
    bool beyondTable = false;
    for (const QChar c : text) {
        const ushort code = c.unicode();
        // Control characters (Return, Backspace, Ctrl+letter) belong to key events.
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
            return QString();
        }
        if (code >= 0x80) {
            beyondTable = true;
        }
    }
    // A dead key composed by the platform can arrive as the plain letter's key with the
    // accented text: the text wins. Plain ASCII keeps its key event.
    if (!beyondTable && keycode != 0) {
        return QString();
    }
    return text;
}

int InputConvertNormal::convertMetastate(Qt::KeyboardModifiers modifiers, bool capsLockOn, int keycode)
{
    const bool letter = keycode >= keycodeA && keycode <= keycodeZ;
    const bool capsLetter = capsLockOn && letter;
    int metaState = 0;
    if (modifiers & Qt::ShiftModifier) {
        metaState = capsLetter ? 0 : metaShiftOn | metaShiftLeftOn;
    } else if (capsLetter) {
        metaState = metaShiftOn | metaShiftLeftOn;
    }
    if (modifiers & Qt::ControlModifier) {
        metaState |= metaCtrlOn;
    }
    if (modifiers & Qt::AltModifier) {
        metaState |= metaAltOn;
    }
    if (modifiers & Qt::MetaModifier) {
        metaState |= metaMetaOn;
    }
    return metaState;
}

int InputConvertNormal::convertKeyCode(int key, Qt::KeyboardModifiers modifiers)
{
    // Special keys are sent whatever modifiers are held.
    switch (key) {
    case Qt::Key_Escape:
        return keycodeBack;
    case Qt::Key_Tab:
        return keycodeTab;
    case Qt::Key_Backspace:
        return keycodeDel;
    case Qt::Key_Return:
        return keycodeEnter;
    case Qt::Key_Enter:
        return keycodeNumpadEnter;
    case Qt::Key_Delete:
        return keycodeForwardDel;
    case Qt::Key_Home:
        return keycodeMoveHome;
    case Qt::Key_End:
        return keycodeMoveEnd;
    case Qt::Key_Left:
        return keycodeDpadLeft;
    case Qt::Key_Up:
        return keycodeDpadUp;
    case Qt::Key_Right:
        return keycodeDpadRight;
    case Qt::Key_Down:
        return keycodeDpadDown;
    case Qt::Key_PageUp:
        return keycodePageUp;
    case Qt::Key_PageDown:
        return keycodePageDown;
    case Qt::Key_F1:
        return keycodeMenu;
    default:
        break;
    }

    // With Alt or Meta held, printable keys are shortcuts of the computer, not text.
    if (modifiers & (Qt::AltModifier | Qt::MetaModifier)) {
        return 0;
    }

    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return keycode0 + (key - Qt::Key_0);
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return keycodeA + (key - Qt::Key_A);
    }
    // US layout: a shifted symbol maps to the key that carries it.
    switch (key) {
    case Qt::Key_Space:
        return keycodeSpace;
    case Qt::Key_ParenRight:
    case Qt::Key_Close:
        return keycode0;
    case Qt::Key_Exclam:
        return keycode1;
    case Qt::Key_At:
        return keycode2;
    case Qt::Key_NumberSign:
        return keycode3;
    case Qt::Key_Dollar:
        return keycode4;
    case Qt::Key_Percent:
        return keycode5;
    case Qt::Key_AsciiCircum:
        return keycode6;
    case Qt::Key_Ampersand:
        return keycode7;
    case Qt::Key_Asterisk:
        return keycode8;
    case Qt::Key_ParenLeft:
    case Qt::Key_Open:
        return keycode9;
    case Qt::Key_Comma:
    case Qt::Key_Less:
        return keycodeComma;
    case Qt::Key_Period:
    case Qt::Key_Greater:
        return keycodePeriod;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
        return keycodeGrave;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return keycodeMinus;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return keycodeEquals;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
        return keycodeLeftBracket;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
        return keycodeRightBracket;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
        return keycodeBackslash;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
        return keycodeSemicolon;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
        return keycodeApostrophe;
    case Qt::Key_Slash:
    case Qt::Key_Question:
        return keycodeSlash;
    default:
        return 0;
    }
}
