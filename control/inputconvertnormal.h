#ifndef INPUTCONVERTNORMAL_H
#define INPUTCONVERTNORMAL_H

#include <QPoint>
#include <QPointF>

#include "control/inputconvertbase.h"

// The plain conversion: any mouse button is a single-pointer touch (only the left button
// drags), the wheel scrolls, and keys become Android key events with a meta state.
// Keeps no state between events.
class InputConvertNormal : public InputConvertBase
{
    Q_OBJECT
public:
    explicit InputConvertNormal(QObject *parent);
    ~InputConvertNormal() override;

    void handleMouse(const QMouseEvent *event, const QSize &frameSize, const QSize &showSize) override;
    void handleWheel(const QWheelEvent *event, const QSize &frameSize, const QSize &showSize) override;
    void handleKey(const QKeyEvent *event, const QSize &frameSize, const QSize &showSize) override;

    // Widget point to frame point, rounded to the nearest pixel.
    static QPoint mapToFrame(const QPointF &position, const QSize &frameSize, const QSize &showSize);
    // Android key code of a Qt key, 0 for a key that is not sent.
    static int convertKeyCode(int key, Qt::KeyboardModifiers modifiers);
    // Android meta state of a key event before the keyboard-layout correction.
    static int convertMetastate(Qt::KeyboardModifiers modifiers, bool capsLockOn, int keycode);
    // Android motion-event button bits of the held Qt buttons.
    static int convertMouseButtons(Qt::MouseButtons buttons);
};

#endif // INPUTCONVERTNORMAL_H
