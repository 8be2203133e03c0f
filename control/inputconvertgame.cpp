/*
 * Turns keys, mouse buttons and mouse motion into touches on the device screen while game mode is
 * on, and hands them to the normal conversion otherwise. An event is looked up in the key map,
 * processNode() picks the gesture, and the sendTouch functions track which key, button or mouse
 * look holds which touch slot. Positions are fractions of the screen until sendTouch() scales them
 * by the last frame size, so updateSize() has to run before a gesture is processed. Leaving game
 * mode lifts every held touch and frees the cursor.
 */
#include "control/inputconvertgame.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QRect>
#include <QTimerEvent>

#include "control/androidinput.h"
#include "control/controllog.h"
#include "control/controlmsg.h"
#include "control/pointerevent.h"

namespace {

using namespace AndroidInput;

// The mouse-look touch is restarted at its start point when it leaves this band, so that it
// never runs into the edge of the device screen.
const double mouseMoveBandLow = 0.1;
const double mouseMoveBandHigh = 0.8;

// Steering offsets and mouse look can carry a position past the edge: (1.05, -0.1) becomes (1, 0).
QPointF clampToScreen(const QPointF &pos)
{
    return QPointF(qBound(0.0, pos.x(), 1.0), qBound(0.0, pos.y(), 1.0));
}
}

InputConvertGame::InputConvertGame(QObject *parent)
    : InputConvertNormal(parent)
{ }

InputConvertGame::~InputConvertGame()
{
    // Leaves game mode so that no touch stays down and the cursor is shown and freed again.
    setGameMode(false);
}

bool InputConvertGame::loadKeyMap(const QString &json)
{
    // Game mode ends before the map is replaced, because the release of a key held under the old
    // map may find a different node, or none, in the new one.
    setGameMode(false);
    // setGameMode(false) leaves this flag alone, and a value kept from the old map would let a
    // click node of the new one act outside game mode.
    switchMapLeftGame = false;
    return keyMapData.loadKeyMap(json);
}

// The tag keeps a mouse button apart from a key with the same numeric code, so that neither can
// move or lift the other's touch.
int InputConvertGame::holderOf(const KeyMap::KeyBinding &binding)
{
    return binding.type == KeyMap::AT_MOUSE ? (binding.code | mouseButtonHolderTag) : binding.code;
}

void InputConvertGame::updateSize(const QSize &frameSize, const QSize &showSize)
{
    // A resized window needs the confinement drawn again around the new area.
    if (gameMode && cursorGrabbed && showSize != lastShowSize) {
        emit grabCursor(true);
    }
    lastFrameSize = frameSize;
    lastShowSize = showSize;
}

void InputConvertGame::setGameMode(bool on)
{
    // Repeated calls must do nothing: the destructor and loadKeyMap() call this whatever the mode
    // is.
    if (on == gameMode) {
        return;
    }
    gameMode = on;
    // Directly connected slots already see the new mode, but run before the cursor is grabbed or
    // freed and before touches are lifted.
    emit gameModeChanged(on);
    if (on) {
        switchMapLeftGame = false;
        if (keyMapData.hasMouseMoveMap()) {
            cursorGrabbed = true;
            QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
            emit grabCursor(true);
        }
        return;
    }
    // Keys still held when game mode ends are released outside it, where they no longer
    // lift their touches.
    liftAllTouches();
    // Tests what was done on entering, not the map, so that each override cursor pushed on Qt's
    // stack is popped exactly once.
    if (cursorGrabbed) {
        cursorGrabbed = false;
        QGuiApplication::restoreOverrideCursor();
        emit grabCursor(false);
    }
}

void InputConvertGame::handleKey(const QKeyEvent *event, const QSize &frameSize, const QSize &showSize)
{
    if (!event) {
        return;
    }
    const bool press = event->type() == QEvent::KeyPress;
    const bool release = event->type() == QEvent::KeyRelease;
    if (!press && !release) {
        return;
    }
    const KeyMap::KeyBinding binding{KeyMap::AT_KEY, event->key()};
    // The switch key's press toggles; its release and its auto-repeat send nothing.
    if (binding == keyMapData.switchKey()) {
        if (press && !event->isAutoRepeat()) {
            updateSize(frameSize, showSize);
            setGameMode(!gameMode);
        }
        return;
    }

    const KeyMap::KeyMapNode &node = keyMapData.nodeForKey(event->key());
    if (!gameMode) {
        // After a switchMap click has left game mode, the same kind of node stays active outside
        // it, so that its key can lead back in. Leaving with the switch key does not set the flag,
        // and then the key is handled as a normal one.
        if (switchMapLeftGame && node.type == KeyMap::KMT_CLICK && node.switchMap) {
            if (!event->isAutoRepeat()) {
                updateSize(frameSize, showSize);
                processNode(node, binding, press);
            }
            return;
        }
        InputConvertNormal::handleKey(event, frameSize, showSize);
        return;
    }

    updateSize(frameSize, showSize);
    // Tested before the auto-repeat check, so repeats of a key without a node still reach the
    // normal conversion.
    if (node.type == KeyMap::KMT_INVALID) {
        InputConvertNormal::handleKey(event, frameSize, showSize);
        return;
    }
    // X11 repeats a held key as release/press pairs, both marked as auto-repeat: taking the
    // release would lift a touch whose key is still down.
    if (event->isAutoRepeat()) {
        return;
    }
    processNode(node, binding, press);
}

void InputConvertGame::handleMouse(const PointerEvent &event)
{
    const QEvent::Type type = event.type;
    // Qt reports the second press of a double click as MouseButtonDblClick in place of a press;
    // without it the second click would be taken for a release.
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    const bool release = type == QEvent::MouseButtonRelease;
    const KeyMap::KeyBinding binding{KeyMap::AT_MOUSE, static_cast<int>(event.button)};
    if ((press || release) && binding == keyMapData.switchKey()) {
        if (press) {
            updateSize(event.frameSize, event.showSize);
            setGameMode(!gameMode);
        }
        return;
    }

    // Moves carry no button (NoButton), which is never bound.
    const KeyMap::KeyMapNode &node = keyMapData.nodeForMouseButton(event.button);
    if (!gameMode) {
        if (switchMapLeftGame && node.type == KeyMap::KMT_CLICK && node.switchMap) {
            updateSize(event.frameSize, event.showSize);
            processNode(node, binding, press);
            return;
        }
        InputConvertNormal::handleMouse(event);
        return;
    }

    updateSize(event.frameSize, event.showSize);
    if (node.type != KeyMap::KMT_INVALID) {
        qCDebug(lcControl).nospace().noquote() << "mouse event " << type;
        processNode(node, binding, press);
        return;
    }
    // With a mouse look the mouse belongs to it; without one, unbound buttons still touch.
    if (keyMapData.hasMouseMoveMap()) {
        // Presses and releases of unbound buttons end here without sending anything.
        if (type == QEvent::MouseMove) {
            processMouseMove(event);
        }
        return;
    }
    InputConvertNormal::handleMouse(event);
}

void InputConvertGame::handleWheel(const PointerEvent &event)
{
    // The wheel sends nothing in game mode; only the sizes are taken from the event.
    if (gameMode) {
        updateSize(event.frameSize, event.showSize);
        return;
    }
    InputConvertNormal::handleWheel(event);
}

void InputConvertGame::processNode(const KeyMap::KeyMapNode &node, const KeyMap::KeyBinding &binding, bool press)
{
    const int holder = holderOf(binding);
    switch (node.type) {
    case KeyMap::KMT_CLICK:
        processClick(node, holder, press);
        break;
    case KeyMap::KMT_CLICK_TWICE:
        processClickTwice(node, holder, press);
        break;
    case KeyMap::KMT_DRAG:
        processDrag(node, holder, press);
        break;
    case KeyMap::KMT_STEER_WHEEL:
        processSteerWheel(node, binding, press);
        break;
    default:
        break;
    }
}

// The touch lasts as long as the key is held. A switchMap node toggles game mode on release, after
// its own touch is up.
void InputConvertGame::processClick(const KeyMap::KeyMapNode &node, int holder, bool press)
{
    if (press) {
        sendTouchDown(holder, node.pos);
        return;
    }
    sendTouchUp(holder, node.pos);
    if (node.switchMap) {
        const bool leaving = gameMode;
        setGameMode(!gameMode);
        // Set after setGameMode(), which clears the flag on entering. It ends up true only when
        // this click left game mode.
        switchMapLeftGame = leaving;
    }
}

// The press and the release of the key each send a complete tap, so one keystroke gives two taps,
// spaced by how long the key was held.
void InputConvertGame::processClickTwice(const KeyMap::KeyMapNode &node, int holder, bool press)
{
    Q_UNUSED(press)
    // Press and release each tap once.
    if (sendTouchDown(holder, node.pos)) {
        sendTouchUp(holder, node.pos);
    }
}

// The touch jumps from start to end at once on press, then rests at the end until the key is
// released.
void InputConvertGame::processDrag(const KeyMap::KeyMapNode &node, int holder, bool press)
{
    if (press) {
        if (sendTouchDown(holder, node.startPos)) {
            sendTouchMove(holder, node.endPos);
        }
        return;
    }
    sendTouchUp(holder, node.endPos);
}

// Up to four direction keys share one touch, which goes down at the centre and moves to the centre
// plus the sum of the pressed offsets. With the centre at (0.2, 0.7), up 0.2 and right 0.1 pressed
// together give (0.3, 0.5).
void InputConvertGame::processSteerWheel(const KeyMap::KeyMapNode &node, const KeyMap::KeyBinding &binding, bool press)
{
    if (binding == node.left.binding) {
        steerLeftPressed = press;
    }
    if (binding == node.right.binding) {
        steerRightPressed = press;
    }
    if (binding == node.up.binding) {
        steerUpPressed = press;
    }
    if (binding == node.down.binding) {
        steerDownPressed = press;
    }
    const QPointF offset((steerRightPressed ? node.right.offset : 0.0) - (steerLeftPressed ? node.left.offset : 0.0),
                         (steerDownPressed ? node.down.offset : 0.0) - (steerUpPressed ? node.up.offset : 0.0));

    if (steerLeftPressed || steerRightPressed || steerUpPressed || steerDownPressed) {
        // The first key to get a slot lends its holder to the shared touch, which keeps it even if
        // that key is released before the others. With no free slot the holder stays unset, and
        // the next steering event tries again.
        if (steerTouchHolder == noSteerHolder) {
            const int holder = holderOf(binding);
            if (!sendTouchDown(holder, node.centerPos)) {
                return;
            }
            steerTouchHolder = holder;
        }
        sendTouchMove(steerTouchHolder, clampToScreen(node.centerPos + offset));
        steerLastOffset = offset;
        return;
    }
    if (steerTouchHolder != noSteerHolder) {
        // With no key pressed the current offset is zero, so the remembered one is used to lift
        // the touch where it was last moved to.
        sendTouchUp(steerTouchHolder, clampToScreen(node.centerPos + steerLastOffset));
        steerTouchHolder = noSteerHolder;
        steerLastOffset = QPointF();
    }
}

void InputConvertGame::processMouseMove(const PointerEvent &event)
{
    // The sizes are divisors below, so an empty area must not get further.
    if (lastShowSize.isEmpty()) {
        return;
    }
    const QPointF local = event.showPoint;
    const double width = lastShowSize.width();
    const double height = lastShowSize.height();

    // Near an edge the cursor jumps to the opposite side so that the look can go on in the
    // same direction. An area no wider than two margins has no opposite side to jump to.
    QPointF target = local;
    bool warp = false;
    if (width > 2 * mouseMoveEdgeMargin) {
        if (local.x() < mouseMoveEdgeMargin) {
            target.setX(width - mouseMoveEdgeMargin);
            warp = true;
        } else if (local.x() > width - mouseMoveEdgeMargin) {
            target.setX(mouseMoveEdgeMargin);
            warp = true;
        }
    }
    if (height > 2 * mouseMoveEdgeMargin) {
        if (local.y() < mouseMoveEdgeMargin) {
            target.setY(height - mouseMoveEdgeMargin);
            warp = true;
        } else if (local.y() > height - mouseMoveEdgeMargin) {
            target.setY(mouseMoveEdgeMargin);
            warp = true;
        }
    }
    if (warp) {
        // screenPoint minus local is the area's origin on the screen. With local (2, 200) at
        // screen (1002, 700) the origin is (1000, 500), so a target of (900, 200) puts the cursor
        // at (1900, 700).
        QCursor::setPos((event.screenPoint - local + target).toPoint());
        // The next move is measured from the target, so the jump itself does not turn the view.
        // The event that causes the jump sends no touch.
        mouseMoveLastCursor = target;
        return;
    }

    const KeyMap::KeyMapNode &map = keyMapData.mouseMoveMap();
    // No touch is down at the first move or after the idle timer lifted it. This event then only
    // sets the reference point for later deltas.
    if (touchId(mouseMoveHolder) < 0) {
        mouseMovePos = map.startPos;
        mouseMoveLastCursor = local;
        sendTouchDown(mouseMoveHolder, mouseMovePos);
    } else {
        const QPointF delta = local - mouseMoveLastCursor;
        mouseMoveLastCursor = local;
        // A larger speedRatio turns more slowly: 10 pixels in an area 1000 wide with a ratio of 2
        // move the touch by 0.005.
        mouseMovePos += QPointF(delta.x() / map.speedRatio / width, delta.y() / map.speedRatio / height);
        if (mouseMovePos.x() < mouseMoveBandLow || mouseMovePos.x() > mouseMoveBandHigh ||
            mouseMovePos.y() < mouseMoveBandLow || mouseMovePos.y() > mouseMoveBandHigh) {
            sendTouchUp(mouseMoveHolder, clampToScreen(mouseMovePos));
            mouseMovePos = map.startPos;
            sendTouchDown(mouseMoveHolder, mouseMovePos);
        } else {
            sendTouchMove(mouseMoveHolder, mouseMovePos);
        }
    }
    // Each move that gets here restarts the wait, so the touch is lifted once such moves have
    // stopped for mouseMoveIdleMs.
    stopMouseMoveTimer();
    mouseMoveTimerId = startTimer(mouseMoveIdleMs);
}

void InputConvertGame::stopMouseMoveTimer()
{
    if (mouseMoveTimerId != 0) {
        killTimer(mouseMoveTimerId);
        mouseMoveTimerId = 0;
    }
}

void InputConvertGame::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != mouseMoveTimerId || mouseMoveTimerId == 0) {
        InputConvertNormal::timerEvent(event);
        return;
    }
    // QObject timers repeat, so it is stopped here; the next mouse move touches down again at the
    // start point.
    stopMouseMoveTimer();
    sendTouchUp(mouseMoveHolder, clampToScreen(mouseMovePos));
}

// Takes the lowest free slot, where 0 marks a free one, so a holder must not be 0. With slots 0
// and 2 taken it returns 1; with all taken, -1.
int InputConvertGame::attachTouchId(int holder)
{
    for (int slot = 0; slot < maxTouchSlots; ++slot) {
        if (multiTouchHolders[slot] == 0) {
            multiTouchHolders[slot] = holder;
            return slot;
        }
    }
    return -1;
}

int InputConvertGame::touchId(int holder) const
{
    for (int slot = 0; slot < maxTouchSlots; ++slot) {
        if (multiTouchHolders[slot] == holder) {
            return slot;
        }
    }
    return -1;
}

// Returns false and sends nothing when every slot is taken, so callers can skip the rest of the
// gesture.
bool InputConvertGame::sendTouchDown(int holder, const QPointF &pos)
{
    const int slot = attachTouchId(holder);
    if (slot < 0) {
        return false;
    }
    sendTouch(slot, motionActionDown, pos);
    return true;
}

void InputConvertGame::sendTouchMove(int holder, const QPointF &pos)
{
    const int slot = touchId(holder);
    if (slot >= 0) {
        sendTouch(slot, motionActionMove, pos);
    }
}

// Does nothing for a holder without a slot, as when its press found none free or liftAllTouches()
// has already lifted it.
void InputConvertGame::sendTouchUp(int holder, const QPointF &pos)
{
    const int slot = touchId(holder);
    if (slot < 0) {
        return;
    }
    sendTouch(slot, motionActionUp, pos);
    multiTouchHolders[slot] = 0;
}

void InputConvertGame::sendTouch(int slot, int action, const QPointF &pos)
{
    // Remembered so that liftAllTouches() can lift the touch where it was last sent.
    multiTouchPositions[slot] = pos;
    // On a 1080 x 2400 frame, (0.5, 0.25) becomes the pixel (540, 600). The QRect below carries
    // that point together with the frame size, not an area on the screen.
    const QPoint point = QPointF(pos.x() * lastFrameSize.width(), pos.y() * lastFrameSize.height()).toPoint();
    auto *msg = new ControlMsg(ControlMsg::CMK_TOUCH);
    msg->setTouchData(slot, action, 0, QRect(point, lastFrameSize), 1.0f);
    forwardMessage(msg);
}

void InputConvertGame::liftAllTouches()
{
    for (int slot = 0; slot < maxTouchSlots; ++slot) {
        if (multiTouchHolders[slot] != 0) {
            sendTouch(slot, motionActionUp, multiTouchPositions[slot]);
            multiTouchHolders[slot] = 0;
        }
    }
    // The releases of keys still held will not reach processSteerWheel() outside game mode; a flag
    // left set would steer in that direction again at the next steering key.
    steerLeftPressed = false;
    steerRightPressed = false;
    steerUpPressed = false;
    steerDownPressed = false;
    steerTouchHolder = noSteerHolder;
    steerLastOffset = QPointF();
    stopMouseMoveTimer();
}
