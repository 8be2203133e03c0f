#include "control/receiver.h"

#include "control/controllog.h"

#include <QClipboard>
#include <QGuiApplication>

#include "control/devicemsg.h"

Receiver::Receiver(QObject *parent)
    : QObject(parent)
{ }

Receiver::~Receiver() = default;

void Receiver::attachSocket(QTcpSocket *socket)
{
    if (!socket || controlSocket) {
        return;
    }
    controlSocket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &Receiver::onReadyRead);
}

void Receiver::onReadyRead()
{
    if (!controlSocket) {
        return;
    }
    // Once a message of an unsupported kind has come, nothing after it can be found again
    // (its length is unknown): what arrives from then on is dropped, so it cannot pile up.
    if (stopped) {
        controlSocket->skip(controlSocket->bytesAvailable());
        return;
    }
    // Only the header is looked at before a message is whole; the message itself is taken
    // out of the socket in one read, so no arrival copies what waits behind it.
    while (controlSocket->bytesAvailable() >= DeviceMsg::headerSize) {
        const QByteArray header = controlSocket->peek(DeviceMsg::headerSize);
        DeviceMsg msg;
        if (msg.parse(header) < 0) { // logs the unsupported kind
            stopped = true;
            controlSocket->skip(controlSocket->bytesAvailable());
            return;
        }
        const int wholeSize = DeviceMsg::messageSize(header);
        if (controlSocket->bytesAvailable() < wholeSize) {
            return; // the rest comes with a later readyRead
        }
        if (msg.parse(controlSocket->read(wholeSize)) <= 0) {
            return;
        }
        if (msg.msgType() == DeviceMsg::DMK_CLIPBOARD) {
            const QByteArray invalid = msg.invalidBytes();
            if (!invalid.isEmpty()) {
                // The replaced bytes are named, so that they are not lost without a trace.
                qCWarning(lcControl, "The device clipboard text is not valid UTF-8: %d bytes shown as U+FFFD (%s)",
                          int(invalid.size()), invalid.left(32).toHex(' ').constData());
            }
            qCInfo(lcControl, "Device clipboard copied");
            QGuiApplication::clipboard()->setText(msg.clipboardText(), QClipboard::Clipboard);
        }
    }
}
