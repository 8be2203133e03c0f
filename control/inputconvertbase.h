#ifndef INPUTCONVERTBASE_H
#define INPUTCONVERTBASE_H

#include <QObject>
#include <QPointer>
#include <QSize>

class ControlMsg;
class Controller;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

// Turns the device window's mouse, wheel and key events into control messages for the
// Controller that created it. The event position is in the coordinates of the video widget,
// showSize is that widget's size and frameSize the decoded frame's size.
class InputConvertBase : public QObject
{
    Q_OBJECT
public:
    // parent is the Controller: the Qt parent and the receiver of forwarded messages.
    explicit InputConvertBase(QObject *parent);
    ~InputConvertBase() override;

    virtual void handleMouse(const QMouseEvent *event, const QSize &frameSize, const QSize &showSize) = 0;
    virtual void handleWheel(const QWheelEvent *event, const QSize &frameSize, const QSize &showSize) = 0;
    virtual void handleKey(const QKeyEvent *event, const QSize &frameSize, const QSize &showSize) = 0;

    // Hands msg to the Controller; without one it is deleted unsent. Null is ignored.
    void forwardMessage(ControlMsg *msg);

signals:
    void grabCursor(bool grab);

private:
    QPointer<Controller> controller;
};

#endif // INPUTCONVERTBASE_H
