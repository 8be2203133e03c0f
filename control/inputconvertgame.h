#ifndef INPUTCONVERTGAME_H
#define INPUTCONVERTGAME_H

#include <QPointF>
#include <QSize>

#include "control/inputconvertnormal.h"
#include "control/keymap.h"

class QTimerEvent;

// Converts input through a game key map. The map's switch key toggles game mode; outside it
// every event takes the normal conversion. In game mode bound keys and buttons press
// multi-touch pointers (ids 0 to 9) at the map's points, four keys steer a joystick touch,
// and mouse movement drags a look-around touch while the cursor is hidden and confined
// (grabCursor). Keys and buttons the map does not bind keep the normal conversion, except
// that mouse buttons and moves drive nothing else while the map has a mouse look.
class InputConvertGame : public InputConvertNormal
{
    Q_OBJECT
public:
    explicit InputConvertGame(QObject *parent);
    ~InputConvertGame() override;

    void handleMouse(const PointerEvent &event) override;
    void handleWheel(const PointerEvent &event) override;
    void handleKey(const QKeyEvent *event, const QSize &frameSize, const QSize &showSize) override;

    // Replaces the key map (and leaves game mode); false when the text had a fatal error.
    bool loadKeyMap(const QString &json);
    const KeyMap &keyMap() const { return keyMapData; }
    bool isGameMode() const { return gameMode; }

    static constexpr int maxTouchSlots = 10;

signals:
    void gameModeChanged(bool on);

public:
    // Cursor distance from an edge of the shown area at which mouse look moves the cursor
    // to the opposite side.
    static constexpr int mouseMoveEdgeMargin = 50;
    // The mouse-look touch is lifted when the mouse has rested this long.
    static constexpr int mouseMoveIdleMs = 1000;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void updateSize(const QSize &frameSize, const QSize &showSize);
    void setGameMode(bool on);
    // Presses or releases what a node binds; binding is the key or button of the event.
    void processNode(const KeyMap::KeyMapNode &node, const KeyMap::KeyBinding &binding, bool press);
    void processClick(const KeyMap::KeyMapNode &node, int holder, bool press);
    void processClickTwice(const KeyMap::KeyMapNode &node, int holder, bool press);
    void processDrag(const KeyMap::KeyMapNode &node, int holder, bool press);
    void processSteerWheel(const KeyMap::KeyMapNode &node, const KeyMap::KeyBinding &binding, bool press);
    void processMouseMove(const PointerEvent &event);
    void stopMouseMoveTimer();

    // Touch slots: a press takes the first free one, a release finds it by its holder.
    int attachTouchId(int holder);
    int touchId(int holder) const;
    bool sendTouchDown(int holder, const QPointF &pos);
    void sendTouchMove(int holder, const QPointF &pos);
    void sendTouchUp(int holder, const QPointF &pos);
    void sendTouch(int slot, int action, const QPointF &pos);
    void liftAllTouches();

    // The slot holder of a binding. Button codes are tagged so that a button never shares a
    // holder with a key of the same value (Qt::TaskButton and Qt::Key_Space are both 0x20).
    static int holderOf(const KeyMap::KeyBinding &binding);

    QSize lastFrameSize;
    QSize lastShowSize;
    bool gameMode = false;
    // A switching click key has left game mode: that key keeps working outside it.
    bool switchMapLeftGame = false;
    // Whether this converter hid and confined the cursor (and has to give it back).
    bool cursorGrabbed = false;
    // 0 = free, otherwise the holder of the slot.
    int multiTouchHolders[maxTouchSlots] = {};
    // Where each held slot last touched, in screen fractions.
    QPointF multiTouchPositions[maxTouchSlots];
    KeyMap keyMapData;

    bool steerLeftPressed = false;
    bool steerRightPressed = false;
    bool steerUpPressed = false;
    bool steerDownPressed = false;
    // The holder of the steering touch (its first key); noSteerHolder while none is down.
    int steerTouchHolder = noSteerHolder;
    QPointF steerLastOffset;

    QPointF mouseMovePos;
    QPointF mouseMoveLastCursor;
    int mouseMoveTimerId = 0;

    static constexpr int noSteerHolder = 0x01FFFFFF;
    static constexpr int mouseMoveHolder = 0x04000000;
    static constexpr int mouseButtonHolderTag = 0x40000000;
};

#endif // INPUTCONVERTGAME_H
