#ifndef INPUTCONVERTBASE_H
#define INPUTCONVERTBASE_H

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

class ControlMsg;
class Controller;
class QKeyEvent;
struct PointerEvent;

// Turns the device window's mouse, wheel and key events into control messages for the
// Controller that created it. Mouse and wheel events come mapped into the frame
// (PointerEvent); for a key, showSize is the size of the widget that shows the picture and
// frameSize the decoded frame's size.
class InputConvertBase : public QObject
{
    Q_OBJECT
public:
    // parent is the Controller: the Qt parent and the receiver of forwarded messages.
    explicit InputConvertBase(QObject *parent);
    ~InputConvertBase() override;

    virtual void handleMouse(const PointerEvent &event) = 0;
    virtual void handleWheel(const PointerEvent &event) = 0;
    virtual void handleKey(const QKeyEvent *event, const QSize &frameSize, const QSize &showSize) = 0;
    // Text composed by the computer (an input method, or dead keys) is typed on the device.
    virtual void handleText(const QString &text);

    // Hands msg to the Controller; without one it is deleted unsent. Null is ignored.
    void forwardMessage(ControlMsg *msg);
    // Forwards text as text messages, as many as it needs; a surrogate pair is never split
    // between two of them. An empty text sends nothing.
    void forwardText(const QString &text);

signals:
    void grabCursor(bool grab);

private:
    QPointer<Controller> controller;
};

#endif // INPUTCONVERTBASE_H
