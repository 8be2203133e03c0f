// Bytes arriving on the control socket from the unit, consumed message by message the way the
// receiver does it.
#include "control/devicemsg.h"
#include "fuzzsupport.h"

// Each message the parser accepts is checked against the raw bytes it came from and then cut off
// the front of the buffer, until the parser takes nothing more.
TESKRA_FUZZ_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray pending = fuzz::bytes(data, size);
    DeviceMsg message;
    for (;;) {
        const int consumed = message.parse(pending);
        fuzz::check(consumed >= -1 && consumed <= pending.size(), "count within the bytes");
        if (consumed <= 0) {
            break;
        }
        fuzz::check(message.msgType() == DeviceMsg::DMK_CLIPBOARD, "only clipboard is accepted");
        const int length = (quint8(pending.at(1)) << 8) | quint8(pending.at(2));
        fuzz::check(consumed == 3 + length, "message is header plus its length");
        const QByteArray text = pending.mid(3, length);
        const QString decoded = message.clipboardText();
        // Decoded by the length: a NUL stays in the text, and valid UTF-8 comes through as it is.
        fuzz::check(decoded.count(QChar(0)) == text.count('\0'), "every NUL of the message stays in the text");
        const QString whole = QString::fromUtf8(text.constData(), text.size());
        if (whole.toUtf8() == text) {
            fuzz::check(decoded == whole, "valid text is the message's bytes");
        }
        pending.remove(0, consumed);
    }
    return 0;
}
