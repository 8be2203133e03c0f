#include "control/devicemsg.h"

#include "control/controllog.h"

#include <QBuffer>

#include "control/bufferutil.h"

DeviceMsg::DeviceMsg(QObject *parent) : QObject(parent) {}

DeviceMsg::~DeviceMsg() = default;

int DeviceMsg::parse(const QByteArray &bytes)
{
    if (bytes.size() < headerSize) {
        return 0;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);

    char typeByte = 0;
    buffer.getChar(&typeByte);
    type = static_cast<qint8>(typeByte); // NOLINT(bugprone-signed-char-misuse): the type byte is signed
    if (type != DMK_CLIPBOARD) {
        qCWarning(lcControl, "Unsupported device msg type: %d", type);
        return -1;
    }

    const int length = getBigEndian16(&buffer);
    if (length > bytes.size() - headerSize) {
        return 0;
    }
    text = bytes.mid(headerSize, length);
    return headerSize + length;
}

int DeviceMsg::messageSize(const QByteArray &header)
{
    if (header.size() < headerSize || static_cast<qint8>(header.at(0)) != DMK_CLIPBOARD) {
        return -1;
    }
    const auto *data = reinterpret_cast<const uchar *>(header.constData());
    return headerSize + ((data[1] << 8) | data[2]);
}

QString DeviceMsg::clipboardText() const
{
    return QString::fromUtf8(text.constData());
}
