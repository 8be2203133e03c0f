#ifndef CONTROLLER_H
#define CONTROLLER_H

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include "control/controlqueue.h"

class ControlMsg;
class InputConvertBase;
class QKeyEvent;
class Receiver;
struct PointerEvent;

// The single writer of one device's control socket. Every control message is posted to it
// as a high-priority event; when the event loop delivers it, it joins a ControlQueue, and
// the queue's head is written and flushed as long as the socket holds less than
// socketBudgetBytes, so the messages of one device go out in posting order and ahead of
// queued picture work. A unit that stops reading thus fills the socket only a little; the
// rest waits in the queue, where old movement is dropped instead of reaching the unit late.
// Movement the queue holds back for its pace is written when its time comes (paceTimer).
// Messages delivered before a socket is attached are dropped. GUI thread only.
class Controller : public QObject
{
    Q_OBJECT
public:
    Controller(const QString &keyMapText, QObject *parent = nullptr);
    ~Controller() override;

    // Replaces the input converter: the game conversion with the key map of a non-empty
    // text, the normal conversion for an empty one.
    void selectInputConverter(const QString &keyMapText);
    // Ignored for a null socket or while an earlier socket still lives. Not owned.
    void attachSocket(QTcpSocket *socket);
    // Takes ownership of msg (posted at high priority); null is ignored.
    void queueMessage(ControlMsg *msg);

    // Input over the picture, mapped into this unit's frame by the window.
    void handleMouse(const PointerEvent &event);
    void handleWheel(const PointerEvent &event);
    // A key: frameSize is the decoded frame's size, showSize the current size of the widget
    // that shows it.
    void handleKey(const QKeyEvent *event, const QSize &frameSize, const QSize &showSize);
    // Text composed on the computer (input method, dead keys), typed through the converter.
    void handleText(const QString &text);

    // A key down then a key up with meta state 0.
    void sendKeyClick(int keycode);
    void sendBack();
    void sendHome();
    void sendMenu();
    void sendPower();
    void sendVolumeDown();
    void sendVolumeUp();

    // Types the computer's clipboard text on the device.
    void typeClipboardText();
    // Asks the device for its clipboard; the Receiver applies the answer.
    void fetchDeviceClipboard();
    // Replaces the device clipboard with the computer's; an empty one sends nothing.
    void copyClipboardToDevice();
    void setDisplayPower(int mode);

    // What the socket may hold before the queue waits for it to drain. The kernel's send
    // buffer of the socket is set to about this size as well.
    static constexpr qint64 socketBudgetBytes = 4096;

signals:
    void grabCursor(bool grab);
    // The game conversion's switch key entered or left game mode.
    void gameModeChanged(bool on);

protected:
    bool event(QEvent *event) override;

private:
    // Hands the socket what it has room for; called on a new message, when the socket has
    // written bytes out, and when paced movement is due.
    void writeQueued();

    QPointer<QTcpSocket> controlSocket;
    QPointer<Receiver> receiver;
    QPointer<InputConvertBase> inputConvert;
    ControlQueue queue;
    QElapsedTimer clock; // the queue's time, started with the Controller
    QTimer paceTimer;
};

#endif // CONTROLLER_H
