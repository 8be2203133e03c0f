#ifndef POINTEREVENT_H
#define POINTEREVENT_H

#include <QEvent>
#include <QPoint>
#include <QPointF>
#include <QSize>

class QMouseEvent;
class QWheelEvent;

// A mouse or wheel event over the picture, mapped once into the frame of the unit it goes
// to: what the input conversion reads of it. The device window makes one for each unit an
// event reaches (each unit has its own frame size); the conversion uses framePoint as it is.
struct PointerEvent {
    // A mouse event at showPoint, a point of the widget that shows the picture, for a frame of
    // frameSize shown at showSize.
    static PointerEvent fromMouse(const QMouseEvent &event, const QPointF &showPoint, const QSize &frameSize,
                                  const QSize &showSize);
    // A wheel event likewise, turned by angleDelta (in eighths of a degree).
    static PointerEvent fromWheel(const QWheelEvent &event, const QPointF &showPoint, const QPoint &angleDelta,
                                  const QSize &frameSize, const QSize &showSize);
    // A point of the shown picture in the frame, rounded to the nearest pixel; (0, 0) when
    // nothing is shown (an empty showSize).
    static QPoint mapToFrame(const QPointF &showPoint, const QSize &frameSize, const QSize &showSize);

    QEvent::Type type = QEvent::None;      // a mouse event's type, or QEvent::Wheel
    Qt::MouseButton button = Qt::NoButton; // the button pressed or released
    Qt::MouseButtons buttons = Qt::NoButton;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QPoint framePoint; // in the frame's pixels
    QSize frameSize;
    // In the shown picture's widget, and on the computer's screen: the mouse look of a game
    // key map moves the computer's cursor within the shown picture.
    QPointF showPoint;
    QSize showSize; // empty while no picture is shown: no event goes to the unit then
    QPointF screenPoint;
    QPoint angleDelta; // a wheel's turn
};

#endif // POINTEREVENT_H
