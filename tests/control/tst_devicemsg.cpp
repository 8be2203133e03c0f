/*
 * Feeds raw device bytes to DeviceMsg::parse() and checks the number of bytes it used, the decoded
 * text and the bytes it reports as invalid. Each row of the table is one parse on a new DeviceMsg,
 * mostly built by clipboardMessage(). A result of 0 means that the message is not complete yet,
 * and then nothing else is looked at.
 */
#include "control/devicemsg.h"

#include <QtTest>

namespace {
QByteArray clipboardMessage(const QByteArray &text)
{
    // One kind byte 0, a 16-bit big-endian length and the text, so "hello" makes 3 + 5 = 8 bytes.
    // Only the low 16 bits of the size are written: the text must stay below 65536 bytes.
    return QByteArray(1, char(0)) + char((text.size() >> 8) & 0xFF) + char(text.size() & 0xFF) + text;
}

QString fromUtf8(const char *text, int size)
{
    return QString::fromUtf8(text, size);
}
} // namespace

class TestDeviceMsg : public QObject
{
    Q_OBJECT
private slots:
    void clipboardText_data();
    void clipboardText();
};

// The text is taken by its length: what the device sent is what the computer's clipboard
// gets, NUL characters included; only bytes that are not UTF-8 become U+FFFD.
void TestDeviceMsg::clipboardText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("invalid");

    QTest::newRow("plain") << clipboardMessage("hello") << 8 << "hello" << QByteArray();
    QTest::newRow("empty") << clipboardMessage("") << 3 << "" << QByteArray();
    QTest::newRow("NUL inside") << clipboardMessage(QByteArray("a\0b", 3)) << 6 << fromUtf8("a\0b", 3) << QByteArray();
    QTest::newRow("NUL first and last") << clipboardMessage(QByteArray("\0ab\0", 4)) << 7 << fromUtf8("\0ab\0", 4)
                                        << QByteArray();
    QTest::newRow("two, three and four bytes") << clipboardMessage("\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80") << 14
                                               << QString::fromUtf8("\u00FC \u20AC \U0001F600") << QByteArray();
    // Only the first message is used up, 3 + 2 = 5 bytes; the second is left for the next parse.
    QTest::newRow("message followed by the next")
        << clipboardMessage("ab") + clipboardMessage("cd") << 5 << "ab" << QByteArray();
    QTest::newRow("one bad byte, the rest kept") << clipboardMessage("K\xC3\xA4se \xFF \xC3\xBC") << 13
                                                 << QString::fromUtf8("K\u00E4se \uFFFD \u00FC") << QByteArray("\xFF");
    // Each bad byte gets its own U+FFFD, so the two bytes of the unfinished character give two.
    QTest::newRow("character cut at the end")
        << clipboardMessage("ab\xE2\x82") << 7 << QString::fromUtf8("ab\uFFFD\uFFFD") << QByteArray("\xE2\x82");
    QTest::newRow("Latin-1 text") << clipboardMessage("Caf\xE9 cr\xE8me") << 13
                                  << QString::fromUtf8("Caf\uFFFD cr\uFFFDme") << QByteArray("\xE9\xE8");
    QTest::newRow("overlong NUL") << clipboardMessage("a\xC0\x80") << 6 << QString::fromUtf8("a\uFFFD\uFFFD")
                                  << QByteArray("\xC0\x80");
    QTest::newRow("surrogate") << clipboardMessage("\xED\xA0\x80z") << 7 << QString::fromUtf8("\uFFFD\uFFFD\uFFFDz")
                               << QByteArray("\xED\xA0\x80");
    QTest::newRow("above U+10FFFF") << clipboardMessage("\xF4\x90\x80\x80") << 7
                                    << QString::fromUtf8("\uFFFD\uFFFD\uFFFD\uFFFD") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("header only") << QByteArray("\x00\x00", 2) << 0 << "" << QByteArray();
    // The header announces 5 bytes but only 3 follow, so nothing is used up.
    QTest::newRow("text incomplete") << clipboardMessage("hello").left(6) << 0 << "" << QByteArray();
}

void TestDeviceMsg::clipboardText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    QFETCH(QString, text);
    QFETCH(QByteArray, invalid);
    DeviceMsg msg;
    QCOMPARE(msg.parse(bytes), result);
    if (result > 0) {
        QCOMPARE(msg.msgType(), int(DeviceMsg::DMK_CLIPBOARD));
        QCOMPARE(msg.clipboardText(), text);
        // Holds just the bad bytes, in order and joined even when they stood apart, as E9 and E8
        // in the Latin-1 row.
        QCOMPARE(msg.invalidBytes().toHex(' '), invalid.toHex(' '));
    }
}

QTEST_GUILESS_MAIN(TestDeviceMsg)
#include "tst_devicemsg.moc"
