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
    // The parsed text, decoded up to its first NUL character.
    QString clipboardText() const;

private:
    int type = -1;
    QByteArray text; // the clipboard text's UTF-8 bytes (kind 0)
};

#endif // DEVICEMSG_H
