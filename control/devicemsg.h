#ifndef DEVICEMSG_H
#define DEVICEMSG_H

#include <QByteArray>
#include <QObject>
#include <QString>

// One message from the device to the application, parsed from the head of the bytes
// received so far. Wire form: a signed type byte (0 = clipboard, the only kind), the text
// length n as an unsigned big-endian 16-bit number, then n bytes of UTF-8.
class DeviceMsg : public QObject
{
    Q_OBJECT
public:
    enum DeviceMsgType {
        DMK_CLIPBOARD = 0,
    };

    static constexpr int headerSize = 3;

    explicit DeviceMsg(QObject *parent = nullptr);
    ~DeviceMsg() override;

    // > 0 bytes the message occupies, 0 wait for more, -1 unsupported kind.
    int parse(const QByteArray &bytes);
    // From at least the header: the bytes of the whole message (header included), or -1
    // when the header is short or of an unsupported kind. Logs nothing.
    static int messageSize(const QByteArray &header);

    int msgType() const { return type; }
    // The parsed text, decoded by its length: a NUL stays in it. The device encodes its text
    // as UTF-8, so bytes that are not valid UTF-8 are damage (a character cut by a length
    // limit, a faulty server): each such byte becomes U+FFFD and the valid text around it is
    // kept. Reading the whole text as Latin-1 instead would garble every valid non-ASCII
    // character in it.
    QString clipboardText() const;
    // The bytes that clipboardText() replaced, for the log; empty for valid UTF-8.
    QByteArray invalidBytes() const;

private:
    int type = -1;
    QByteArray text; // the clipboard text's UTF-8 bytes (kind 0)
};

#endif // DEVICEMSG_H
