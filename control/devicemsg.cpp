#include "control/devicemsg.h"

#include "control/controllog.h"

DeviceMsg::DeviceMsg(QObject *parent)
    : QObject(parent)
{ }

DeviceMsg::~DeviceMsg() = default;

int DeviceMsg::parse(const QByteArray &bytes)
{
    if (bytes.size() < headerSize) {
        return 0;
    }
    // Read in place: the receiver parses every header it peeks, so no device to read through.
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    // The type byte is signed on the wire (0xFF is -1).
    type = data[0] < 0x80 ? data[0] : data[0] - 0x100;
    if (type != DMK_CLIPBOARD) {
        qCWarning(lcControl, "Unsupported device msg type: %d", type);
        return -1;
    }

    const int length = (data[1] << 8) | data[2];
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
