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
        // No further bytes will arrive here, so parsing the unchanged buffer again would loop
        // forever.
        if (consumed <= 0) {
            break;
        }
        fuzz::check(message.msgType() == DeviceMsg::DMK_CLIPBOARD, "only clipboard is accepted");
        // High byte first: 0x01 0x02 gives 258, so the message must consume 261 bytes.
        const int length = (quint8(pending.at(1)) << 8) | quint8(pending.at(2));
        fuzz::check(consumed == 3 + length, "message is header plus its length");
        const QByteArray text = pending.mid(3, length);
        const int nul = text.indexOf('\0');
        fuzz::check(message.clipboardText() == QString::fromUtf8(nul < 0 ? text : text.left(nul)),
                    "text is the message's bytes up to a NUL");
        pending.remove(0, consumed);
    }
    return 0;
}
