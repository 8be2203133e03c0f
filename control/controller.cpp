#include "control/controller.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include "control/androidinput.h"
#include "control/controlmsg.h"
#include "control/inputconvertgame.h"
#include "control/inputconvertnormal.h"
#include "control/receiver.h"

using namespace AndroidInput;

Controller::Controller(const QString &keyMapText, QObject *parent)
    : QObject(parent)
{
    clock.start();
    paceTimer.setSingleShot(true);
    paceTimer.setTimerType(Qt::PreciseTimer);
    connect(&paceTimer, &QTimer::timeout, this, &Controller::writeQueued);
    receiver = new Receiver(this);
    selectInputConverter(keyMapText);
}

Controller::~Controller()
{
    // The converter goes first, while this object can still relay its last grabCursor(false).
    delete inputConvert.data();
}

void Controller::selectInputConverter(const QString &keyMapText)
{
    delete inputConvert.data();
    if (keyMapText.isEmpty()) {
        inputConvert = new InputConvertNormal(this);
    } else {
        auto *game = new InputConvertGame(this);
        game->loadKeyMap(keyMapText);
        connect(game, &InputConvertGame::gameModeChanged, this, &Controller::gameModeChanged);
        inputConvert = game;
    }
    connect(inputConvert.data(), &InputConvertBase::grabCursor, this, &Controller::grabCursor);
}

void Controller::attachSocket(QTcpSocket *socket)
{
    if (!socket || controlSocket) {
        return;
    }
    controlSocket = socket;
    // Left to itself, the kernel grows a loopback socket's send buffer to megabytes while the
    // far side does not read, and the queue would never see that it waits.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, int(socketBudgetBytes));
    connect(socket, &QIODevice::bytesWritten, this, &Controller::writeQueued);
    // Messages posted while no socket was attached belong to a time before the connection
    // and are never sent, even those the event loop has not delivered yet.
    QCoreApplication::removePostedEvents(this, QPixtunEvent::Control);
    if (receiver) {
        receiver->attachSocket(socket);
    }
}

void Controller::queueMessage(ControlMsg *msg)
{
    if (!msg) {
        return;
    }
    // High priority: a message goes out ahead of the pictures and other work already
    // queued for the GUI thread; all messages share the priority, so their order holds.
    QCoreApplication::postEvent(this, msg, Qt::HighEventPriority);
}

void Controller::handleMouse(const PointerEvent &event)
{
    if (inputConvert) {
        inputConvert->handleMouse(event);
    }
}

void Controller::handleWheel(const PointerEvent &event)
{
    if (inputConvert) {
        inputConvert->handleWheel(event);
    }
}

void Controller::handleKey(const QKeyEvent *event, const QSize &frameSize, const QSize &showSize)
{
    if (inputConvert) {
        inputConvert->handleKey(event, frameSize, showSize);
    }
}

void Controller::handleText(const QString &text)
{
    if (inputConvert) {
        inputConvert->handleText(text);
    }
}

void Controller::sendKeyClick(int keycode)
{
    for (int action : {keyActionDown, keyActionUp}) {
        auto *msg = new ControlMsg(ControlMsg::CMK_KEY);
        msg->setKeyData(action, keycode, 0);
        queueMessage(msg);
    }
}

void Controller::sendBack()
{
    sendKeyClick(keycodeBack);
}
void Controller::sendHome()
{
    sendKeyClick(keycodeHome);
}
void Controller::sendMenu()
{
    sendKeyClick(keycodeMenu);
}
void Controller::sendPower()
{
    sendKeyClick(keycodePower);
}
void Controller::sendVolumeDown()
{
    sendKeyClick(keycodeVolumeDown);
}
void Controller::sendVolumeUp()
{
    sendKeyClick(keycodeVolumeUp);
}

void Controller::typeClipboardText()
{
    auto *msg = new ControlMsg(ControlMsg::CMK_TEXT);
    msg->setText(QGuiApplication::clipboard()->text());
    queueMessage(msg);
}

void Controller::fetchDeviceClipboard()
{
    queueMessage(new ControlMsg(ControlMsg::CMK_CLIPBOARD_GET));
}

void Controller::copyClipboardToDevice()
{
    // An empty computer clipboard (often one holding only an image) must not wipe the
    // device clipboard, so nothing is sent for it.
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) {
        return;
    }
    auto *msg = new ControlMsg(ControlMsg::CMK_CLIPBOARD_SET);
    msg->setClipboardText(text);
    queueMessage(msg);
}

void Controller::setDisplayPower(int mode)
{
    auto *msg = new ControlMsg(ControlMsg::CMK_DISPLAY_POWER);
    msg->setDisplayPowerMode(mode);
    queueMessage(msg);
}

bool Controller::event(QEvent *event)
{
    if (event->type() != static_cast<QEvent::Type>(QPixtunEvent::Control)) {
        return QObject::event(event);
    }
    if (auto *msg = dynamic_cast<ControlMsg *>(event)) {
        const QByteArray bytes = msg->toBytes();
        if (!bytes.isEmpty() && controlSocket) {
            queue.push(bytes, clock.elapsed());
            writeQueued();
        }
    }
    return true;
}

void Controller::writeQueued()
{
    if (!controlSocket) {
        queue.clear();
        return;
    }
    // One time for the whole pass, so that movement next() held back is still held back when
    // the timer that will hand it over is armed.
    const qint64 nowMs = clock.elapsed();
    bool wrote = false;
    while (const QByteArray *bytes = queue.next(nowMs)) {
        const qint64 held = controlSocket->bytesToWrite();
        // Whole messages only; one larger than the budget goes alone into an empty socket.
        if (held > 0 && held + bytes->size() > socketBudgetBytes) {
            break;
        }
        controlSocket->write(*bytes);
        queue.popSent();
        wrote = true;
    }
    if (wrote) {
        // Flushed at once: left in the socket's buffer, the bytes would wait for the next
        // pass of the event loop, which may be behind a paint.
        controlSocket->flush();
    }
    const qint64 dueMs = queue.pacedUntilMs(nowMs);
    if (dueMs >= 0) {
        paceTimer.start(int(dueMs - nowMs));
    }
}
