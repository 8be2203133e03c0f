#include "devicewindow/inputforwarder.h"

#include "control/controller.h"
#include "control/mousetap.h"
#include "control/pointerevent.h"
#include "devicewindow/groupcontrol.h"
#include "devicewindow/videoform.h"
#include "video/qyuvopenglwidget.h"

#include <QAction>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

InputForwarder::InputForwarder(VideoForm *form, QYUVOpenGLWidget *picture)
    : QObject(form)
    , window(form)
    , view(picture)
{ }

InputForwarder::~InputForwarder()
{
    if (cursorConfined) {
        MouseTap::instance()->setConfined(view, false);
    }
}

void InputForwarder::setController(Controller *newController)
{
    controller = newController;
}

void InputForwarder::setCursorConfined(bool confined)
{
    MouseTap::instance()->setConfined(view, confined);
    cursorConfined = confined;
}

void InputForwarder::takeKeysOf(QWidget *widget)
{
    widget->installEventFilter(this);
}

bool InputForwarder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        keyPress(static_cast<QKeyEvent *>(event));
        return true;
    }
    if (event->type() == QEvent::KeyRelease) {
        keyRelease(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void InputForwarder::sendToTargets(void (Controller::*send)())
{
    forEachTarget(false, [send](Controller *target, const QSize &) { (target->*send)(); });
}

void InputForwarder::forEachTarget(bool pointer, const std::function<void(Controller *, const QSize &)> &send)
{
    if (!controller) {
        return;
    }
    for (VideoForm *form : GroupControl::instance()->targets(window)) {
        const InputForwarder *peer = form->inputForwarder();
        const QSize frame = peer->view->frameSize();
        // A grouped window without a picture has no size to map a point to.
        if (!peer->controller || (pointer && peer != this && frame.isEmpty())) {
            continue;
        }
        send(peer->controller.data(), frame);
    }
}

void InputForwarder::keyPress(const QKeyEvent *event)
{
    if (!controller) {
        return;
    }
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (event->key() == Qt::Key_C && control) {
        // Only this window's unit is asked: its clipboard is the one the user sees.
        controller->fetchDeviceClipboard();
    } else if (event->key() == Qt::Key_V && control) {
        if (event->modifiers() & Qt::ShiftModifier) {
            sendToTargets(&Controller::copyClipboardToDevice);
        } else {
            sendToTargets(&Controller::typeClipboardText);
        }
        return;
    }
    const QSize showSize = view->size();
    forEachTarget(false, [&](Controller *target, const QSize &frame) { target->handleKey(event, frame, showSize); });
}

void InputForwarder::keyRelease(const QKeyEvent *event)
{
    // The press of a window shortcut (Ctrl+W, F11) never reached the glasses, so
    // neither does its release.
    const QKeySequence pressed(event->key() | int(event->modifiers() & ~Qt::KeypadModifier));
    for (const QAction *action : window->actions()) {
        if (action->shortcut() == pressed) {
            return;
        }
    }
    const QSize showSize = view->size();
    forEachTarget(false, [&](Controller *target, const QSize &frame) { target->handleKey(event, frame, showSize); });
}

void InputForwarder::inputMethod(QInputMethodEvent *event)
{
    const QString text = event->commitString();
    if (!text.isEmpty()) {
        forEachTarget(false, [&text](Controller *target, const QSize &) { target->handleText(text); });
    }
    event->accept();
}

QPoint InputForwarder::mapToView(const QPoint &windowPosition, bool *onPicture) const
{
    const QPoint position = view->mapFrom(window, windowPosition);
    if (onPicture) {
        *onPicture = view->rect().contains(position);
    }
    return position;
}

void InputForwarder::forwardMouse(const QMouseEvent *event, const QPoint &viewPosition)
{
    const QSize showSize = view->size();
    forEachTarget(true, [&](Controller *target, const QSize &frame) {
        target->handleMouse(PointerEvent::fromMouse(*event, viewPosition, frame, showSize));
    });
}

bool InputForwarder::mouseOnPicture(const QMouseEvent *event)
{
    bool onPicture = false;
    const QPoint position = mapToView(event->pos(), &onPicture);
    if (onPicture) {
        forwardMouse(event, position);
    }
    return onPicture;
}

void InputForwarder::mouseRelease(const QMouseEvent *event)
{
    // The edge is the last pixel row or column on the picture: one past it lies off the
    // device's screen, where a release may be dropped and the touch stay down.
    QPoint position = mapToView(event->pos(), nullptr);
    position.setX(qBound(0, position.x(), qMax(0, view->width() - 1)));
    position.setY(qBound(0, position.y(), qMax(0, view->height() - 1)));
    forwardMouse(event, position);
}

void InputForwarder::wheel(const QWheelEvent *event)
{
    bool onPicture = false;
    const QPoint position = mapToView(event->position().toPoint(), &onPicture);
    if (!onPicture || !controller) {
        return;
    }
    const QPoint angle = event->angleDelta();
    const QPoint turn = qAbs(angle.y()) >= qAbs(angle.x()) ? QPoint(0, angle.y()) : QPoint(angle.x(), 0);
    const QSize showSize = view->size();
    forEachTarget(true, [&](Controller *target, const QSize &frame) {
        target->handleWheel(PointerEvent::fromWheel(*event, position, turn, frame, showSize));
    });
}
