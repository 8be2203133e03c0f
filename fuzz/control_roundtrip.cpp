// Control messages built from arbitrary field values, serialised by the application and read
// back by the simulated glasses' own decoder: every field must come back as its value cut to
// its wire width, and the decoder must take exactly the bytes that were written.
#include <QRegularExpression>

#include <cstring>

#include "control/controlmsg.h"
#include "controlchannel.h"
#include "fuzzsupport.h"

TESKRA_FUZZ_INIT()

namespace {

// Reads fixed-size values from the front of the input; zero once it runs out.
class Reader
{
public:
    Reader(const uint8_t *data, size_t size)
        : data(data)
        , size(size)
    { }
    template <typename T> T take()
    {
        T value{};
        const size_t n = std::min(sizeof(T), size);
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
    QByteArray rest() const { return fuzz::bytes(data, size); }

private:
    const uint8_t *data;
    size_t size;
};

// The decoder's line as name=value pairs of decimal numbers.
QHash<QString, qint64> fields(const QString &line)
{
    static const QRegularExpression pair(QStringLiteral("(\\w+)=(-?\\d+)"));
    QHash<QString, qint64> out;
    auto it = pair.globalMatch(line);
    while (it.hasNext()) {
        const auto match = it.next();
        out.insert(match.captured(1), match.captured(2).toLongLong());
    }
    return out;
}

// A rectangle's corner and size, kept where QRect's own right = left + width - 1 cannot
// overflow (the application's rectangles are widget and screen geometry); the size still
// spans far beyond the 16-bit wire width.
int coordinate(Reader &in)
{
    return in.take<int>() >> 1;
}
int extent(Reader &in)
{
    return int(in.take<quint32>() & 0x3FFFFFFF);
}

qint64 u8(int v)
{
    return quint8(v);
}
qint64 u16(int v)
{
    return quint16(v);
}
qint64 i32(int v)
{
    return qint32(v);
}

// The text that goes on the wire: cut to maxLength code units, never inside a surrogate pair,
// and ended at its first NUL byte.
QByteArray expectedText(const QString &text, int maxLength)
{
    QString cut = text.left(maxLength);
    if (cut.size() < text.size() && !cut.isEmpty() && cut.at(cut.size() - 1).isHighSurrogate()) {
        cut.chop(1);
    }
    QByteArray utf8 = cut.toUtf8();
    const int nul = utf8.indexOf('\0');
    return nul < 0 ? utf8 : utf8.left(nul);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in(data, size);
    const int kind = in.take<quint8>() % 10;
    ControlMsg message(kind);
    QHash<QString, qint64> expected;
    QByteArray expectedBytes;
    int textMax = 0;

    switch (kind) {
    case ControlMsg::CMK_KEY: {
        const int action = in.take<int>(), keycode = in.take<int>(), meta = in.take<int>();
        message.setKeyData(action, keycode, meta);
        expected = {{"action", u8(action)}, {"keycode", i32(keycode)}, {"meta", i32(meta)}};
        break;
    }
    case ControlMsg::CMK_TEXT:
    case ControlMsg::CMK_CLIPBOARD_SET: {
        const QString text = QString::fromUtf8(in.rest());
        textMax = kind == ControlMsg::CMK_TEXT ? ControlMsg::textMaxLength : ControlMsg::clipboardTextMaxLength;
        if (kind == ControlMsg::CMK_TEXT) {
            message.setText(text);
        } else {
            message.setClipboardText(text);
        }
        if (kind == ControlMsg::CMK_CLIPBOARD_SET && text.isEmpty()) {
            // An empty clipboard is not sent at all.
            fuzz::check(message.toBytes().isEmpty(), "empty clipboard has no wire form");
            return 0;
        }
        expectedBytes = expectedText(text, textMax);
        expected = {{"length", expectedBytes.size()}};
        break;
    }
    case ControlMsg::CMK_TOUCH: {
        const qint64 pointer = in.take<qint64>();
        const int action = in.take<int>(), buttons = in.take<int>();
        const int x = coordinate(in), y = coordinate(in), w = extent(in), h = extent(in);
        const float pressure = in.take<float>();
        message.setTouchData(pointer, action, buttons, QRect(x, y, w, h), pressure);
        expected = {{"action", u8(action)},
                    {"pointer", pointer},
                    {"x", i32(x)},
                    {"y", i32(y)},
                    {"w", u16(w)},
                    {"h", u16(h)},
                    {"pressure", ControlMsg::encodePressure(pressure)},
                    {"buttons", i32(buttons)}};
        break;
    }
    case ControlMsg::CMK_SCROLL: {
        const int x = coordinate(in), y = coordinate(in), w = extent(in), h = extent(in);
        const int hScroll = in.take<int>(), vScroll = in.take<int>();
        message.setScrollData(QRect(x, y, w, h), hScroll, vScroll);
        expected = {{"x", i32(x)},
                    {"y", i32(y)},
                    {"w", u16(w)},
                    {"h", u16(h)},
                    {"hscroll", i32(hScroll)},
                    {"vscroll", i32(vScroll)}};
        break;
    }
    case ControlMsg::CMK_DISPLAY_POWER: {
        const int mode = in.take<int>();
        message.setDisplayPowerMode(mode);
        expected = {{"mode", u8(mode)}};
        break;
    }
    default:
        // Kinds without payload; the reserved ones carry their number in the line.
        if (kind >= ControlMsg::CMK_RESERVED_4 && kind <= ControlMsg::CMK_RESERVED_6) {
            expected = {{"type", kind}};
        }
        break;
    }

    const QByteArray wire = message.toBytes();
    fuzz::check(!wire.isEmpty() && quint8(wire.at(0)) == kind, "message starts with its kind");
    QString line;
    const int consumed = ControlChannel::decodeOne(wire, &line);
    fuzz::check(consumed == wire.size(), "decoder takes exactly the written bytes");
    // Only the numbers before a text count: the text itself may hold "name=1".
    const int textStart = line.indexOf(QLatin1String(" text="));
    fuzz::check(fields(textStart < 0 ? line : line.left(textStart)) == expected,
                "every field comes back within its wire width");
    if (textMax > 0) {
        fuzz::check(wire.mid(3) == expectedBytes, "text bytes are the cut UTF-8 text");
        fuzz::check(QString::fromUtf8(expectedBytes).size() <= textMax, "text within its limit");
    }
    return 0;
}
