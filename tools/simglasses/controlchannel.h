#ifndef CONTROLCHANNEL_H
#define CONTROLCHANNEL_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

// The glasses' end of the control socket. It decodes every control message the application
// writes, appends one line per message to "control.log" in the unit's state folder, keeps
// the unit's clipboard in the file "clipboard" there and answers clipboard requests; it can
// also send device messages unasked.
//
// control.log lines (numbers in decimal, texts as double-quoted UTF-8 with \\ \" \n \r \t
// and \xHH escapes for other control characters, length = the byte count n on the wire):
//   key action=0 keycode=4 meta=0
//   text length=3 text="abc"
//   touch action=0 pointer=-1 x=640 y=360 w=1280 h=720 pressure=65535 buttons=1
//   scroll x=10 y=20 w=1280 h=720 hscroll=0 vscroll=120
//   reserved type=4                 (types 4, 5 and 6)
//   clipboard get
//   clipboard set length=3 text="abc"
//   display power mode=0
//   unknown type=12                 (the size of such a message is unknown, so nothing
//                                    after it on this connection is decoded)
// pressure is the raw 16-bit wire value (65535 = 1.0).
class ControlChannel : public QObject
{
    Q_OBJECT
public:
    // socket: connected, not owned. stateFolder: the unit's folder "devices/<serial>"
    // (empty: messages are decoded but nothing is written).
    ControlChannel(QTcpSocket *socket, const QString &stateFolder, QObject *parent = nullptr);
    ~ControlChannel() override;

    // Sends a clipboard device message, cut into splitWrites pieces (at least 1, at most one
    // per byte) that are written 20 ms apart, so that the application receives them in
    // separate reads.
    void sendClipboard(const QString &text, int splitWrites = 1);
    // Writes bytes as they are in one write: an unsupported kind, or several messages at once.
    void sendRaw(const QByteArray &bytes);
    // Stops or resumes reading the socket. While stopped, the socket takes (almost) nothing
    // from the kernel, so the computer's writes back up as they would at a stuck unit.
    void setReading(bool reading);

    // The wire form of a clipboard device message (the text is cut to 65535 UTF-8 bytes).
    static QByteArray clipboardMessage(const QByteArray &utf8);
    static QByteArray clipboardMessage(const QString &text);

    // Decodes the message at the head of bytes (not empty) into its control.log line:
    // > 0 bytes consumed, 0 wait for more, -1 unknown kind.
    static int decodeOne(const QByteArray &bytes, QString *line);

    QString logPath() const;
    QString clipboardPath() const;

signals:
    void touched(QPoint framePoint, QSize frameSize);
    void messageLogged(const QString &line);

private slots:
    void onReadyRead();
    void writeNextPiece();

private:
    void appendLog(const QString &line);
    void answerClipboardRequest();
    void storeClipboard(const QByteArray &utf8);
    void queuePieces(const QList<QByteArray> &pieces);

    QPointer<QTcpSocket> socket;
    QString stateFolder;
    QByteArray pending;
    bool isDesynchronised = false;
    bool isReading = true;
    QList<QByteArray> outgoing;
    QTimer pieceTimer;
};

#endif // CONTROLCHANNEL_H
