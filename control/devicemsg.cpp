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

namespace {
bool inRange(uchar byte, uchar low, uchar high)
{
    return byte >= low && byte <= high;
}

// The length of the valid UTF-8 sequence that starts at at, or 0: no overlong forms, no
// surrogates, nothing above U+10FFFF (the table of well-formed sequences in Unicode 3.9).
int validSequenceLength(const uchar *data, int size, int at)
{
    const uchar lead = data[at];
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    uchar secondLow = 0x80;
    uchar secondHigh = 0xBF;
    if (inRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        length = 3;
        secondLow = lead == 0xE0 ? 0xA0 : 0x80;
        secondHigh = lead == 0xED ? 0x9F : 0xBF;
    } else if (inRange(lead, 0xF0, 0xF4)) {
        length = 4;
        secondLow = lead == 0xF0 ? 0x90 : 0x80;
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > size || !inRange(data[at + 1], secondLow, secondHigh)) {
        return 0;
    }
    for (int i = 2; i < length; ++i) {
        if (!inRange(data[at + i], 0x80, 0xBF)) {
            return 0;
        }
    }
    return length;
}

// Decodes bytes as UTF-8 by their length; each byte that starts no valid sequence becomes
// U+FFFD and is appended to invalid.
QString decodeUtf8(const QByteArray &bytes, QByteArray *invalid)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const int size = bytes.size();
    QString decoded;
    int runStart = 0;
    int at = 0;
    while (at < size) {
        const int length = validSequenceLength(data, size, at);
        if (length > 0) {
            at += length;
            continue;
        }
        decoded += QString::fromUtf8(bytes.constData() + runStart, at - runStart);
        decoded += QChar(QChar::ReplacementCharacter);
        if (invalid) {
            invalid->append(bytes.at(at));
        }
        runStart = ++at;
    }
    if (runStart == 0) {
        return QString::fromUtf8(bytes.constData(), size);
    }
    return decoded + QString::fromUtf8(bytes.constData() + runStart, size - runStart);
}
} // namespace

QString DeviceMsg::clipboardText() const
{
    return decodeUtf8(text, nullptr);
}

QByteArray DeviceMsg::invalidBytes() const
{
    QByteArray invalid;
    decodeUtf8(text, &invalid);
    return invalid;
}
