/*
 * Holds the data of one control message and turns it into bytes. A setter fills the union member
 * of the message's own kind, and toBytes() later switches on the same kind to read it back. The
 * text kinds differ from the rest: their member is a heap buffer that storeText() allocates,
 * toBytes() measures by its terminator and freeText() releases.
 */
#include "control/controlmsg.h"

#include "control/controllog.h"

#include <QBuffer>

#include <cmath>
#include <cstring>

#include "control/bufferutil.h"

ControlMsg::ControlMsg(int type)
    : QPixtunEvent(QPixtunEvent::Control)
    , controlMsgType(type)
{
    // A zeroed union gives the text kinds a null pointer, which freeText() and toBytes() test for,
    // and makes the fields of the other kinds 0 until their setter runs.
    std::memset(&payload, 0, sizeof payload);
}

ControlMsg::~ControlMsg()
{
    freeText();
}

void ControlMsg::setKeyData(int action, int keycode, int metaState)
{
    if (controlMsgType != CMK_KEY) {
        return;
    }
    payload.key.action = action;
    payload.key.keycode = keycode;
    payload.key.metaState = metaState;
}

void ControlMsg::setText(const QString &text)
{
    if (controlMsgType != CMK_TEXT) {
        return;
    }
    storeText(text, textMaxLength);
}

void ControlMsg::setTouchData(qint64 pointerId, int action, int buttons, const QRect &position, float pressure)
{
    if (controlMsgType != CMK_TOUCH) {
        return;
    }
    payload.touch.pointerId = pointerId;
    payload.touch.action = action;
    payload.touch.buttons = buttons;
    // The rectangle carries two separate things: its corner is the touch point, its size the frame
    // that the point refers to.
    payload.touch.x = position.left();
    payload.touch.y = position.top();
    payload.touch.width = position.width();
    payload.touch.height = position.height();
    payload.touch.pressure = pressure;
}

void ControlMsg::setScrollData(const QRect &position, int hScroll, int vScroll)
{
    if (controlMsgType != CMK_SCROLL) {
        return;
    }
    payload.scroll.x = position.left();
    payload.scroll.y = position.top();
    payload.scroll.width = position.width();
    payload.scroll.height = position.height();
    payload.scroll.hScroll = hScroll;
    payload.scroll.vScroll = vScroll;
}

void ControlMsg::setClipboardText(const QString &text)
{
    // An empty clipboard text is not stored: the message then has no wire form.
    if (controlMsgType != CMK_CLIPBOARD_SET || text.isEmpty()) {
        return;
    }
    storeText(text, clipboardTextMaxLength);
}

void ControlMsg::setDisplayPowerMode(int mode)
{
    if (controlMsgType != CMK_DISPLAY_POWER) {
        return;
    }
    payload.displayPower.mode = mode;
}

quint16 ControlMsg::encodePressure(float pressure)
{
    // 1.0 would be 0x10000, which does not fit: everything from 65535 up is sent as 0xFFFF.
    // Values below zero (and NaN) are sent as 0 rather than wrapping around.
    if (!(pressure > 0.0f)) {
        return 0;
    }
    // 0.5 gives 32768 (0x8000). The range is tested before the cast because converting a
    // floating-point value that does not fit the integer type is undefined.
    const double scaled = std::trunc(static_cast<double>(pressure) * 65536.0);
    return scaled < 65535.0 ? static_cast<quint16>(scaled) : quint16(0xFFFF);
}

void ControlMsg::storeText(const QString &text, int maxLength)
{
    // The limit counts UTF-16 units, not bytes. One unit takes at most three bytes of UTF-8, so
    // the longest clipboard text is 4093 * 3 = 12279 bytes and its length fits the 16-bit field.
    QString cut = text.left(maxLength);
    // Never split a surrogate pair: half a character would reach the device as garbage.
    if (cut.size() < text.size() && !cut.isEmpty() && cut.at(cut.size() - 1).isHighSurrogate()) {
        cut.chop(1);
    }
    const QByteArray utf8 = cut.toUtf8();
    // Setting a text twice replaces the first one, whose buffer would leak without this call.
    freeText();
    payload.text.text = new char[utf8.size() + 1];
    std::memcpy(payload.text.text, utf8.constData(), static_cast<size_t>(utf8.size()));
    payload.text.text[utf8.size()] = '\0';
}

void ControlMsg::freeText()
{
    // The kind is tested before the pointer is read: in other kinds the same bytes hold numbers,
    // which must not reach delete[].
    if (isTextKind() && payload.text.text) {
        delete[] payload.text.text;
        payload.text.text = nullptr;
    }
}

QByteArray ControlMsg::toBytes() const
{
    // Has to come before the switch, where strlen() would read through the null pointer. A text
    // message set to an empty string does have a buffer and goes out with length 0.
    if (isTextKind() && !payload.text.text) {
        return QByteArray();
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    buffer.putChar(static_cast<char>(controlMsgType & 0xFF));

    switch (controlMsgType) {
    case CMK_KEY:
        buffer.putChar(static_cast<char>(payload.key.action));
        putBigEndian32(&buffer, payload.key.keycode);
        putBigEndian32(&buffer, payload.key.metaState);
        break;
    case CMK_TEXT:
    case CMK_CLIPBOARD_SET: {
        // The text ends at its first NUL byte, so a text holding U+0000 is cut there.
        const int length = static_cast<int>(std::strlen(payload.text.text));
        putBigEndian16(&buffer, length);
        buffer.write(payload.text.text, length);
        break;
    }
    // The wire order is not the order of the struct: the action precedes the pointer id, and the
    // buttons come last, after the pressure.
    case CMK_TOUCH:
        buffer.putChar(static_cast<char>(payload.touch.action));
        putBigEndian64(&buffer, static_cast<quint64>(payload.touch.pointerId));
        putBigEndian32(&buffer, payload.touch.x);
        putBigEndian32(&buffer, payload.touch.y);
        putBigEndian16(&buffer, payload.touch.width);
        putBigEndian16(&buffer, payload.touch.height);
        putBigEndian16(&buffer, encodePressure(payload.touch.pressure));
        putBigEndian32(&buffer, payload.touch.buttons);
        break;
    case CMK_SCROLL:
        putBigEndian32(&buffer, payload.scroll.x);
        putBigEndian32(&buffer, payload.scroll.y);
        putBigEndian16(&buffer, payload.scroll.width);
        putBigEndian16(&buffer, payload.scroll.height);
        putBigEndian32(&buffer, payload.scroll.hScroll);
        putBigEndian32(&buffer, payload.scroll.vScroll);
        break;
    // These kinds carry no payload; the kind byte written above is the whole message.
    case CMK_RESERVED_4:
    case CMK_RESERVED_5:
    case CMK_RESERVED_6:
    case CMK_CLIPBOARD_GET:
        break;
    case CMK_DISPLAY_POWER:
        buffer.putChar(static_cast<char>(payload.displayPower.mode));
        break;
    default:
        qCDebug(lcControl).noquote() << "Unknown event type:" << controlMsgType;
        break;
    }

    buffer.close();
    return bytes;
}
