/*
 * Flattens Qt mouse and wheel events into one PointerEvent value, with both factories scaling the
 * caller's point, not the event's own position, through mapToFrame.
 */
#include "control/pointerevent.h"

#include <QMouseEvent>
#include <QWheelEvent>

PointerEvent PointerEvent::fromMouse(const QMouseEvent &event, const QPointF &showPoint, const QSize &frameSize,
                                     const QSize &showSize)
{
    PointerEvent mapped;
    mapped.type = event.type();
    mapped.button = event.button();
    mapped.buttons = event.buttons();
    mapped.modifiers = event.modifiers();
    mapped.framePoint = mapToFrame(showPoint, frameSize, showSize);
    mapped.frameSize = frameSize;
    mapped.showPoint = showPoint;
    mapped.showSize = showSize;
    mapped.screenPoint = event.screenPos();
    return mapped;
}

PointerEvent PointerEvent::fromWheel(const QWheelEvent &event, const QPointF &showPoint, const QPoint &angleDelta,
                                     const QSize &frameSize, const QSize &showSize)
{
    // button keeps its NoButton default here, and the turn is taken from the caller's angleDelta,
    // not from the event.
    PointerEvent mapped;
    mapped.type = QEvent::Wheel;
    mapped.buttons = event.buttons();
    mapped.modifiers = event.modifiers();
    mapped.framePoint = mapToFrame(showPoint, frameSize, showSize);
    mapped.frameSize = frameSize;
    mapped.showPoint = showPoint;
    mapped.showSize = showSize;
    mapped.screenPoint = event.globalPosition();
    mapped.angleDelta = angleDelta;
    return mapped;
}

QPoint PointerEvent::mapToFrame(const QPointF &showPoint, const QSize &frameSize, const QSize &showSize)
{
    // True when either side is zero or negative, so neither division below can be by zero.
    if (showSize.isEmpty()) {
        return QPoint();
    }
    // The double coordinate keeps fractions until toPoint(): a 1080-wide frame shown 540 wide
    // turns x 100.3 into 200.6, then 201. Nothing is clamped: x -10 gives -20.
    const double x = frameSize.width() * showPoint.x() / showSize.width();
    const double y = frameSize.height() * showPoint.y() / showSize.height();
    return QPointF(x, y).toPoint();
}
