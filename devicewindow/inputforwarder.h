#ifndef INPUTFORWARDER_H
#define INPUTFORWARDER_H

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>

#include <functional>

class Controller;
class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class QWidget;
class QYUVOpenGLWidget;
class VideoForm;

// Hands what the user does on a device window to the glasses: mouse and wheel over the
// picture, keys, composed text and the window's buttons go to the Controller of the window's
// unit and, with Group Control on, of every grouped window's unit. It also confines the cursor
// to the picture while the unit's input conversion asks for it (a game key map's mouse look).
// The window hands its events in and keeps what is not taken (a press off the picture drags
// the window, a double click on the bars fits it).
// GUI thread only.
// Life: a child of its window, made with it; the window deletes it first in its destructor,
// while the picture it may have confined the cursor to is still there. The Controller is not
// owned and may go at any time (held through QPointer).
class InputForwarder : public QObject
{
    Q_OBJECT
public:
    // view: the widget in window that shows the picture.
    InputForwarder(VideoForm *window, QYUVOpenGLWidget *view);
    // A confinement this window asked for is released: the converter's own release may come
    // after the window is gone.
    ~InputForwarder() override;

    void setController(Controller *controller);

    // A press, move or double click of the window, in its coordinates: passed on when it
    // lies on the picture; returns whether it did. One off the picture is the window's.
    bool mouseOnPicture(const QMouseEvent *event);
    // A release is always passed on, at the nearest edge of the picture when it lies off
    // it, so that a touch that started on the picture always ends.
    void mouseRelease(const QMouseEvent *event);
    // A wheel over the picture scrolls, along its main axis; elsewhere it does nothing.
    void wheel(const QWheelEvent *event);
    // Ctrl+C fetches the unit's clipboard (and is passed on), Ctrl+V types the computer's
    // clipboard, Ctrl+Shift+V copies it to the unit; every other key is passed on. The
    // release of one of the window's shortcuts is not: its press never reached the unit.
    void keyPress(const QKeyEvent *event);
    void keyRelease(const QKeyEvent *event);
    // Only the committed text is typed; a composition in progress stays on the computer.
    void inputMethod(QInputMethodEvent *event);
    // Calls send on the Controller of every input target; without a controller (none yet,
    // or the connection is going) nothing is sent.
    void sendToTargets(void (Controller::*send)());
    // Keys on widget (a tool button of the window) go to the glasses; the widget never
    // reacts to them.
    void takeKeysOf(QWidget *widget);

public slots:
    // Confines the cursor to the picture, or releases it (the Controller's grabCursor).
    void setCursorConfined(bool confined);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Calls send with the Controller of this window's unit and, with Group Control on, of
    // every grouped window's unit, each with its own frame size. Pointer input leaves out
    // grouped windows that show no picture yet.
    void forEachTarget(bool pointer, const std::function<void(Controller *, const QSize &)> &send);
    // The position in the view's coordinates, and whether it lies on the picture.
    QPoint mapToView(const QPoint &windowPosition, bool *onPicture) const;
    // Passes a mouse event on at a position in the view, to the unit (or the group), mapped
    // into each unit's frame there (PointerEvent).
    void forwardMouse(const QMouseEvent *event, const QPoint &viewPosition);

    VideoForm *window = nullptr;      // the parent
    QYUVOpenGLWidget *view = nullptr; // a widget of window
    QPointer<Controller> controller;
    bool cursorConfined = false; // this window asked for the cursor to be confined
};

#endif // INPUTFORWARDER_H
