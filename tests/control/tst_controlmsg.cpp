/*
 * Checks the exact bytes ControlMsg writes for each kind of message, the big-endian helpers, and
 * how DeviceMsg takes a message off the front of raw bytes. Small builders create one message,
 * fill it through the setter for its kind and return toBytes(), so a table row can set real output
 * beside hand-written hex. The serialising rows are built this way while the data slot runs, and
 * the test slot only compares them. The class has no fields, so no test depends on what another
 * left behind.
 */
#include <QBuffer>
#include <QtTest>

#include "common/testenvironment.h"
#include "control/bufferutil.h"
#include "control/controlmsg.h"
#include "control/devicemsg.h"

namespace {
// Spaces only group the fields for the reader and are removed before decoding: "01 0003" gives the
// three bytes 01 00 03.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Ten bytes result: kind, action, then key code and meta state in four bytes each.
QByteArray keyBytes(int action, int keycode, int meta)
{
    ControlMsg msg(ControlMsg::CMK_KEY);
    msg.setKeyData(action, keycode, meta);
    return msg.toBytes();
}

// The QRect is not an area: x and y carry the touched point, width and height the size of the
// frame it refers to. The message is 28 bytes long, with the pressure at offsets 22 and 23.
QByteArray touchBytes(qint64 pointer, int action, int buttons, const QRect &position, float pressure)
{
    ControlMsg msg(ControlMsg::CMK_TOUCH);
    msg.setTouchData(pointer, action, buttons, position, pressure);
    return msg.toBytes();
}

// As with touches, the QRect holds a point and a frame size. The horizontal amount is written
// before the vertical one, 21 bytes in all.
QByteArray scrollBytes(const QRect &position, int h, int v)
{
    ControlMsg msg(ControlMsg::CMK_SCROLL);
    msg.setScrollData(position, h, v);
    return msg.toBytes();
}

// The setter has to match the kind, because a setter for another kind leaves the message
// unchanged. Kinds other than CMK_TEXT go to the clipboard setter.
QByteArray textBytes(int kind, const QString &text)
{
    ControlMsg msg(kind);
    if (kind == ControlMsg::CMK_TEXT) {
        msg.setText(text);
    } else {
        msg.setClipboardText(text);
    }
    return msg.toBytes();
}

// Calls no setter, so it suits kinds that are a single byte and also shows what a text message
// gives when its text was never set.
QByteArray plainBytes(int kind)
{
    ControlMsg msg(kind);
    return msg.toBytes();
}

QByteArray powerBytes(int mode)
{
    ControlMsg msg(ControlMsg::CMK_DISPLAY_POWER);
    msg.setDisplayPowerMode(mode);
    return msg.toBytes();
}
}

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name without that ending, which runs once per row.
class tst_ControlMsg : public QObject
{
    Q_OBJECT
private slots:
    void serialise_data();
    void serialise();
    void textLimits_data();
    void textLimits();
    void pressure_data();
    void pressure();
    void unknownType();
    void settersOnlyFillTheirKind();
    void bigEndian();
    void deviceMsgParse_data();
    void deviceMsgParse();
};

void tst_ControlMsg::serialise_data()
{
    QTest::addColumn<QByteArray>("actual");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("back key down") << keyBytes(0, 4, 0) << hex("00 00 00000004 00000000");
    QTest::newRow("back key up") << keyBytes(1, 4, 0) << hex("00 01 00000004 00000000");
    QTest::newRow("ctrl+c key") << keyBytes(0, 31, 0x1000) << hex("00 00 0000001F 00001000");
    QTest::newRow("meta key bit") << keyBytes(1, 29, 0x10041) << hex("00 01 0000001D 00010041");
    // Pointer -1 is written as eight FF bytes. 640 is 0x280, 360 is 0x168, 1280 is 0x0500 and 720
    // is 0x02D0; full pressure is FFFF and the button state comes last.
    QTest::newRow("left press at 640,360 of 1280x720")
        << touchBytes(-1, 0, 1, QRect(640, 360, 1280, 720), 1.0f)
        << hex("02 00 FFFFFFFFFFFFFFFF 00000280 00000168 0500 02D0 FFFF 00000001");
    QTest::newRow("slot 3 move, half pressure, no buttons")
        << touchBytes(3, 2, 0, QRect(1, 2, 100, 200), 0.5f)
        << hex("02 02 0000000000000003 00000001 00000002 0064 00C8 8000 00000000");
    // Coordinates are signed and keep their sign in two's complement, so -5 becomes FFFFFFFB.
    QTest::newRow("negative point") << touchBytes(-1, 1, 0, QRect(-5, -1, 10, 10), 1.0f)
                                    << hex("02 01 FFFFFFFFFFFFFFFF FFFFFFFB FFFFFFFF 000A 000A FFFF 00000000");
    // The frame size has only two bytes per side, so higher bits are lost: 0x12345 is sent as 2345
    // and 0x10002 as 0002.
    QTest::newRow("frame size keeps low 16 bits")
        << touchBytes(-1, 0, 0, QRect(0, 0, 0x12345, 0x10002), 0.0f)
        << hex("02 00 FFFFFFFFFFFFFFFF 00000000 00000000 2345 0002 0000 00000000");
    // 120 is 0x78 and stands in the last four bytes, the vertical amount; the opposite direction,
    // -120, is FFFFFF88.
    QTest::newRow("wheel notch up") << scrollBytes(QRect(10, 20, 1280, 720), 0, 120)
                                    << hex("03 0000000A 00000014 0500 02D0 00000000 00000078");
    QTest::newRow("wheel notch down") << scrollBytes(QRect(10, 20, 1280, 720), 0, -120)
                                      << hex("03 0000000A 00000014 0500 02D0 00000000 FFFFFF88");
    QTest::newRow("horizontal notch") << scrollBytes(QRect(0, 0, 720, 1280), -120, 0)
                                      << hex("03 00000000 00000000 02D0 0500 FFFFFF88 00000000");
    QTest::newRow("text abc") << textBytes(ControlMsg::CMK_TEXT, "abc") << hex("01 0003 616263");
    QTest::newRow("text e acute") << textBytes(ControlMsg::CMK_TEXT, QString::fromUtf8("é")) << hex("01 0002 C3A9");
    QTest::newRow("empty text") << textBytes(ControlMsg::CMK_TEXT, QString()) << hex("01 0000");
    // Text that was never set gives no bytes at all, while the empty text in the row above still
    // gives a header with length 0.
    QTest::newRow("text never set") << plainBytes(ControlMsg::CMK_TEXT) << QByteArray();
    // Outgoing text ends at its first NUL: of the five characters only "ab" is sent, and the
    // length field says 2.
    QTest::newRow("text cut at NUL") << textBytes(ControlMsg::CMK_TEXT, QString::fromUtf8("ab\0cd", 5))
                                     << hex("01 0002 6162");
    QTest::newRow("clipboard set abc") << textBytes(ControlMsg::CMK_CLIPBOARD_SET, "abc") << hex("08 0003 616263");
    // An empty clipboard text produces no message, unlike empty typed text, so a caller must
    // expect an empty result here.
    QTest::newRow("clipboard set empty") << textBytes(ControlMsg::CMK_CLIPBOARD_SET, QString()) << QByteArray();
    QTest::newRow("clipboard request") << plainBytes(ControlMsg::CMK_CLIPBOARD_GET) << hex("07");
    QTest::newRow("reserved 4") << plainBytes(4) << hex("04");
    QTest::newRow("reserved 5") << plainBytes(5) << hex("05");
    QTest::newRow("reserved 6") << plainBytes(6) << hex("06");
    QTest::newRow("display off") << powerBytes(0) << hex("09 00");
    QTest::newRow("display mode 2") << powerBytes(2) << hex("09 02");
}

void tst_ControlMsg::serialise()
{
    QFETCH(QByteArray, actual);
    QFETCH(QByteArray, expected);
    // Compared as spaced hex so that a failure prints readable bytes.
    QCOMPARE(actual.toHex(' '), expected.toHex(' '));
}

void tst_ControlMsg::textLimits_data()
{
    // Declared as int, which is why the rows cast the enum values: Qt Test checks that a value's
    // type matches its column.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("sentUtf8");

    const QString eAcute = QString::fromUtf8("é");
    const QString euro = QString::fromUtf8("€");
    const QString smile = QString::fromUtf8("😀");
    QTest::newRow("301 characters") << int(ControlMsg::CMK_TEXT) << QString(301, 'x') << QByteArray(300, 'x');
    QTest::newRow("300 characters") << int(ControlMsg::CMK_TEXT) << QString(300, 'x') << QByteArray(300, 'x');
    // The limit counts UTF-16 units, not bytes: 301 of these characters are cut to 300, which take
    // 600 bytes in UTF-8.
    QTest::newRow("300 two-byte characters are 600 bytes")
        << int(ControlMsg::CMK_TEXT) << eAcute.repeated(301) << eAcute.repeated(300).toUtf8();
    // The emoji is a surrogate pair, so the text has 301 units. A cut at exactly 300 would leave
    // half a pair, so the whole pair is dropped and 299 characters remain.
    QTest::newRow("pair at the text limit is not split")
        << int(ControlMsg::CMK_TEXT) << QString(299, 'x') + smile << QByteArray(299, 'x');
    QTest::newRow("4094 clipboard characters")
        << int(ControlMsg::CMK_CLIPBOARD_SET) << QString(4094, 'y') << QByteArray(4093, 'y');
    // 4093 characters of three bytes make 12279 bytes, which still fits the two-byte length field.
    QTest::newRow("4093 three-byte clipboard characters")
        << int(ControlMsg::CMK_CLIPBOARD_SET) << euro.repeated(4100) << euro.repeated(4093).toUtf8();
    // 4091 units plus the pair come to exactly 4093, so nothing is cut.
    QTest::newRow("clipboard pair inside the limit")
        << int(ControlMsg::CMK_CLIPBOARD_SET) << QString(4091, 'y') + smile << (QString(4091, 'y') + smile).toUtf8();
}

void tst_ControlMsg::textLimits()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QByteArray, sentUtf8);

    const QByteArray bytes = textBytes(kind, text);
    QCOMPARE(bytes.size(), 3 + sentUtf8.size());
    QCOMPARE(quint8(bytes.at(0)), quint8(kind));
    // The length field counts UTF-8 bytes, high byte first: for 600 bytes it holds 2 and 88, as 2
    // * 256 + 88 = 600.
    QCOMPARE(quint8(bytes.at(1)) * 256 + quint8(bytes.at(2)), sentUtf8.size());
    QCOMPARE(bytes.mid(3), sentUtf8);
}

void tst_ControlMsg::pressure_data()
{
    QTest::addColumn<float>("pressure");
    QTest::addColumn<int>("encoded");

    // Pressure is scaled by 65536, so 1.0 would give 0x10000, one more than two bytes can hold,
    // and is held at 0xFFFF.
    QTest::newRow("1.0") << 1.0f << 0xFFFF;
    QTest::newRow("0.5") << 0.5f << 0x8000;
    QTest::newRow("0.25") << 0.25f << 0x4000;
    QTest::newRow("0.0") << 0.0f << 0;
    QTest::newRow("just below 1.0") << 0.99999f << 0xFFFF;
    // Scales to about 1.9 and must give 1; rounding to nearest would give 2.
    QTest::newRow("truncated toward zero") << float(1.9 / 65536.0) << 1;
    // Values outside 0 to 1 are clamped rather than wrapped: 2.0 gives the maximum and -0.5 gives
    // 0.
    QTest::newRow("above 1.0") << 2.0f << 0xFFFF;
    QTest::newRow("negative") << -0.5f << 0;
}

void tst_ControlMsg::pressure()
{
    QFETCH(float, pressure);
    QFETCH(int, encoded);
    QCOMPARE(int(ControlMsg::encodePressure(pressure)), encoded);
    // The same value is checked inside a whole touch message, so that the encoder and the place
    // where its result is written are both covered.
    const QByteArray bytes = touchBytes(-1, 0, 1, QRect(0, 0, 1, 1), pressure);
    QCOMPARE(quint8(bytes.at(22)) * 256 + quint8(bytes.at(23)), encoded);
}

void tst_ControlMsg::unknownType()
{
    // Has to be registered before the message is created, since it covers only later output. Qt
    // Test also fails the test if the text is never logged.
    QTest::ignoreMessage(QtDebugMsg, "Unknown event type: 12");
    ControlMsg msg(12);
    QCOMPARE(msg.toBytes(), hex("0C"));
    // The event type and the message kind are separate numbers: type() gives 1002 while msgType()
    // keeps the 12 that is written as the first byte.
    QCOMPARE(int(msg.type()), 1002);
    QCOMPARE(msg.msgType(), 12);
}

void tst_ControlMsg::settersOnlyFillTheirKind()
{
    // A text kind's pointer shares storage with the other payloads: filling another kind's
    // fields must neither corrupt it nor leak a buffer.
    ControlMsg text(ControlMsg::CMK_TEXT);
    text.setText("abc");
    text.setKeyData(1, 2, 3);
    text.setTouchData(-1, 0, 1, QRect(1, 2, 3, 4), 1.0f);
    // A second call replaces the first text, so the result holds only "de" with length 2.
    text.setText("de");
    QCOMPARE(text.toBytes(), hex("01 0002 6465"));

    ControlMsg key(ControlMsg::CMK_KEY);
    key.setKeyData(0, 4, 0);
    key.setText("abc");
    key.setClipboardText("abc");
    QCOMPARE(key.toBytes(), hex("00 00 00000004 00000000"));
}

void tst_ControlMsg::bigEndian()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    putBigEndian16(&buffer, 0x1234);
    putBigEndian16(&buffer, -1);
    // Only the low 16 bits are written, giving 2345.
    putBigEndian16(&buffer, 0x12345);
    putBigEndian32(&buffer, int(0x80000001u));
    putBigEndian32(&buffer, -120);
    putBigEndian64(&buffer, 0x0102030405060708ull);
    QCOMPARE(bytes.toHex(' '), hex("1234 FFFF 2345 80000001 FFFFFF88 0102030405060708").toHex(' '));

    // Reading and writing share one position, which stands at the end after the writes, so it must
    // go back to the start.
    buffer.seek(0);
    QCOMPARE(int(getBigEndian16(&buffer)), 0x1234);
    // The -1 written above comes back as 65535, because the 16-bit reader returns an unsigned
    // value.
    QCOMPARE(int(getBigEndian16(&buffer)), 0xFFFF);
    QCOMPARE(int(getBigEndian16(&buffer)), 0x2345);
    // Takes just the upper half of the 32-bit value 0x80000001.
    QCOMPARE(int(getBigEndian16(&buffer)), 0x8000);
}

// The text is taken by its length: what the device sent is what the computer's clipboard
// gets, NUL characters included; only bytes that are not UTF-8 become U+FFFD, and are told
// ("invalid").
void tst_ControlMsg::deviceMsgParse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // What parse() returns: the bytes used by one whole message, 0 when more input is needed, or
    // -1 for an unsupported kind.
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("invalid");
    QTest::addColumn<QString>("warning");

    const QByteArray none;
    QTest::newRow("empty input") << QByteArray() << 0 << QString() << none << QString();
    QTest::newRow("two bytes") << hex("00 00") << 0 << QString() << none << QString();
    // The header promises three bytes of text and only one is there, so nothing is consumed yet.
    QTest::newRow("header without text") << hex("00 0003 61") << 0 << QString() << none << QString();
    QTest::newRow("abc") << hex("00 0003 616263") << 6 << "abc" << none << QString();
    // Only the first message is taken: 3 header bytes and 3 of text make 6, and the four bytes
    // behind it are left for the next call.
    QTest::newRow("abc with the next message behind it")
        << hex("00 0003 616263 00 0001 7A") << 6 << "abc" << none << QString();
    // A complete message with empty text returns 3, which keeps it distinct from the 0 for
    // incomplete input.
    QTest::newRow("empty text") << hex("00 0000") << 3 << "" << none << QString();
    QTest::newRow("utf8") << hex("00 0002 C3A9") << 5 << QString::fromUtf8("é") << none << QString();
    QTest::newRow("two, three and four bytes") << hex("00 000B C3BC 20 E282AC 20 F09F9880") << 14
                                               << QString::fromUtf8("\u00FC \u20AC \U0001F600") << none << QString();
    QTest::newRow("NUL inside") << hex("00 0003 610062") << 6 << QString::fromUtf8("a\0b", 3) << none << QString();
    QTest::newRow("NUL first and last") << hex("00 0004 00616200") << 7 << QString::fromUtf8("\0ab\0", 4) << none
                                        << QString();
    QTest::newRow("one bad byte, the rest kept")
        << hex("00 0006 4BC3A4 FF C3BC") << 9 << QString::fromUtf8("K\u00E4\uFFFD\u00FC") << hex("FF") << QString();
    // The cut character has two of its three bytes, and each of them becomes its own U+FFFD rather
    // than one for the pair.
    QTest::newRow("character cut at the end")
        << hex("00 0004 6162 E282") << 7 << QString::fromUtf8("ab\uFFFD\uFFFD") << hex("E282") << QString();
    QTest::newRow("Latin-1 text") << hex("00 0004 436166E9") << 7 << QString::fromUtf8("Caf\uFFFD") << hex("E9")
                                  << QString();
    QTest::newRow("overlong NUL") << hex("00 0003 61C080") << 6 << QString::fromUtf8("a\uFFFD\uFFFD") << hex("C080")
                                  << QString();
    // ED A0 80 would decode to a surrogate, which UTF-8 does not allow, so all three bytes are
    // replaced and the "z" after them is kept.
    QTest::newRow("surrogate") << hex("00 0004 EDA0807A") << 7 << QString::fromUtf8("\uFFFD\uFFFD\uFFFDz")
                               << hex("EDA080") << QString();
    QTest::newRow("above U+10FFFF") << hex("00 0004 F4908080") << 7 << QString::fromUtf8("\uFFFD\uFFFD\uFFFD\uFFFD")
                                    << hex("F4908080") << QString();
    // The length is unsigned: FFFF means 65535 bytes still to come, not -1.
    QTest::newRow("long length field") << hex("00 FFFF 61") << 0 << QString() << none << QString();
    QTest::newRow("type 1") << hex("01 0000") << -1 << QString() << none << "Unsupported device msg type: 1";
    // The kind is reported as a signed byte, so 0xFF appears as -1 in the warning.
    QTest::newRow("type 0xFF") << hex("FF 0003 616263") << -1 << QString() << none << "Unsupported device msg type: -1";
}

void tst_ControlMsg::deviceMsgParse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QFETCH(QString, text);
    QFETCH(QByteArray, invalid);
    QFETCH(QString, warning);

    if (!warning.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    }
    DeviceMsg msg;
    // A fresh message has kind -1 until something has been parsed.
    QCOMPARE(msg.msgType(), -1);
    QCOMPARE(msg.parse(bytes), result);
    // Text and invalid bytes are checked only when a whole message was parsed; for 0 and -1 the
    // row's return value is what counts.
    if (result > 0) {
        QCOMPARE(msg.msgType(), int(DeviceMsg::DMK_CLIPBOARD));
        QCOMPARE(msg.clipboardText(), text);
        QCOMPARE(msg.invalidBytes().toHex(' '), invalid.toHex(' '));
    }
}

TESKRA_TEST_MAIN(tst_ControlMsg)
#include "tst_controlmsg.moc"
