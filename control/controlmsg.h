#ifndef CONTROLMSG_H
#define CONTROLMSG_H

#include <QByteArray>
#include <QRect>
#include <QString>

#include "control/qpixtunevent.h"

// One message from the application to the device, carried as a Qt event (type 1002) from
// whoever creates it to the Controller, which serialises it onto the control socket.
// Posting hands the object to Qt, which deletes it after delivery; a message is never
// reused or changed after it has been posted.
class ControlMsg : public QPixtunEvent
{
public:
    enum ControlMsgType {
        CMK_KEY = 0,
        CMK_TEXT = 1,
        CMK_TOUCH = 2,
        CMK_SCROLL = 3,
        CMK_RESERVED_4 = 4,
        CMK_RESERVED_5 = 5,
        CMK_RESERVED_6 = 6,
        CMK_CLIPBOARD_GET = 7,
        CMK_CLIPBOARD_SET = 8,
        CMK_DISPLAY_POWER = 9,
    };

    // Longest texts, in UTF-16 code units before the UTF-8 conversion.
    static constexpr int textMaxLength = 300;
    static constexpr int clipboardTextMaxLength = 4093;

    explicit ControlMsg(int type);
    ~ControlMsg() override;
    ControlMsg(const ControlMsg &) = delete;
    ControlMsg &operator=(const ControlMsg &) = delete;

    // The message kind (one of ControlMsgType); QEvent::type() stays the event type 1002.
    int msgType() const { return controlMsgType; }

    // Each setter fills the payload of its own kind only and does nothing for another kind,
    // so that one kind's fields can never overwrite another's (for instance a text pointer).
    void setKeyData(int action, int keycode, int metaState);
    void setText(const QString &text);
    void setTouchData(qint64 pointerId, int action, int buttons, const QRect &position, float pressure);
    void setScrollData(const QRect &position, int hScroll, int vScroll);
    void setClipboardText(const QString &text);
    void setDisplayPowerMode(int mode);

    // The wire form of the message. A text kind whose text was never set has no wire form
    // and gives an empty array (the Controller writes nothing for it).
    QByteArray toBytes() const;

    // The 16-bit fixed-point wire value of a pressure from 0.0 to 1.0.
    static quint16 encodePressure(float pressure);

private:
    // Stores the text cut to maxLength code units as a NUL-terminated UTF-8 buffer.
    void storeText(const QString &text, int maxLength);
    void freeText();
    bool isTextKind() const { return controlMsgType == CMK_TEXT || controlMsgType == CMK_CLIPBOARD_SET; }

    // The message kind; named apart from QEvent::type(), which it would otherwise hide.
    const int controlMsgType;
    union Payload {
        struct {
            int action;
            int keycode;
            int metaState;
        } key;
        struct {
            char *text; // owned, NUL-terminated UTF-8; null until set (kinds 1 and 8)
        } text;
        struct {
            qint64 pointerId;
            int action;
            int buttons;
            int x;
            int y;
            int width;
            int height;
            float pressure;
        } touch;
        struct {
            int x;
            int y;
            int width;
            int height;
            int hScroll;
            int vScroll;
        } scroll;
        struct {
            int mode;
        } displayPower;
    } payload;
};

#endif // CONTROLMSG_H
