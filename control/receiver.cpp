#include "control/receiver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>

#include "control/devicemsg.h"

namespace {
Q_LOGGING_CATEGORY(lcControl, "teskra.control")
}

Receiver::Receiver(QObject *parent) : QObject(parent) {}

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
    // A message of an unsupported kind stops the loop without consuming it: its length is
    // unknown, so nothing after it can be found again.
    while (controlSocket->bytesAvailable() > 0) {
        const QByteArray bytes = controlSocket->peek(controlSocket->bytesAvailable());
        DeviceMsg msg;
        const int consumed = msg.parse(bytes);
        if (consumed <= 0) {
            break;
        }
        controlSocket->read(consumed);
        if (msg.msgType() == DeviceMsg::DMK_CLIPBOARD) {
            qCInfo(lcControl, "Device clipboard copied");
            QGuiApplication::clipboard()->setText(msg.clipboardText(), QClipboard::Clipboard);
        }
    }
}
