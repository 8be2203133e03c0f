/*
 * Plays the device's end of a control connection: it cuts the incoming bytes into messages, logs
 * each one as a line of text and acts on touches and clipboard messages. Bytes collect in pending
 * until decodeOne finds a whole message at the front; onReadyRead then removes it and emits
 * touched, stores the clipboard or answers with it. Everything sent back passes through the
 * outgoing queue, which pieceTimer empties piece by piece. An unknown message type ends the
 * decoding for the rest of the connection.
 */
#include "controlchannel.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {
const int pieceIntervalMs = 20;
// The largest length that fits the two-byte length field of a device message.
const int maxDeviceText = 0xFFFF;

// Readers of big-endian fields at an offset; the caller has checked the size.
quint32 readUnsigned(const QByteArray &bytes, int offset, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i) {
        // Bytes 01 02 give 1 * 256 + 2 = 258. Without the unsigned cast, a byte from 0x80 up could
        // be sign-extended and overwrite the higher bits.
        value = (value << 8) | static_cast<quint8>(bytes.at(offset + i));
    }
    return value;
}

qint32 readInt32(const QByteArray &bytes, int offset)
{
    return static_cast<qint32>(readUnsigned(bytes, offset, 4));
}

qint64 readInt64(const QByteArray &bytes, int offset)
{
    // Held in 64 bits so that the shift by 32 below keeps all of the upper half.
    const quint64 high = readUnsigned(bytes, offset, 4);
    const quint64 low = readUnsigned(bytes, offset + 4, 4);
    return static_cast<qint64>((high << 32) | low);
}

// Keeps a logged text on one line: a line break becomes \n and a control character such as 7
// becomes \x07. Backslashes are doubled, so a typed \n still differs from a real line break.
QString quoted(const QByteArray &utf8)
{
    const QString text = QString::fromUtf8(utf8);
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    out += QLatin1Char('"');
    return out;
}
}

ControlChannel::ControlChannel(QTcpSocket *connection, const QString &folder, QObject *parent)
    : QObject(parent)
    , socket(connection)
    , stateFolder(folder)
{
    pieceTimer.setInterval(pieceIntervalMs);
    connect(&pieceTimer, &QTimer::timeout, this, &ControlChannel::writeNextPiece);
    if (socket) {
        connect(socket, &QTcpSocket::readyRead, this, &ControlChannel::onReadyRead);
        // Bytes that arrived before this object existed.
        if (socket->bytesAvailable() > 0) {
            // Put off to the event loop, so that the creator can connect to the signals before the
            // first message is handled.
            QTimer::singleShot(0, this, &ControlChannel::onReadyRead);
        }
    }
}

ControlChannel::~ControlChannel() = default;

// Without a state folder (a standalone unit) nothing is written and the clipboard is empty.
QString ControlChannel::logPath() const
{
    return stateFolder.isEmpty() ? QString() : QDir(stateFolder).filePath(QStringLiteral("control.log"));
}

QString ControlChannel::clipboardPath() const
{
    return stateFolder.isEmpty() ? QString() : QDir(stateFolder).filePath(QStringLiteral("clipboard"));
}

// Layout: a type byte 0, the length in two bytes with the high one first, then the text. "hi"
// becomes 00 00 02 68 69.
QByteArray ControlChannel::clipboardMessage(const QByteArray &utf8)
{
    // The limit counts UTF-8 bytes, not characters.
    const QByteArray text = utf8.left(maxDeviceText);
    QByteArray message;
    message.append(char(0));
    message.append(static_cast<char>((text.size() >> 8) & 0xFF));
    message.append(static_cast<char>(text.size() & 0xFF));
    message.append(text);
    return message;
}

QByteArray ControlChannel::clipboardMessage(const QString &text)
{
    return clipboardMessage(text.toUtf8());
}

void ControlChannel::sendClipboard(const QString &text, int splitWrites)
{
    const QByteArray message = clipboardMessage(text);
    // At least one piece and at most one per byte; the three header bytes keep the upper bound
    // above zero even for an empty text.
    const int pieces = qBound(1, splitWrites, message.size());
    QList<QByteArray> parts;
    int offset = 0;
    for (int i = 0; i < pieces; ++i) {
        // Computed from the total, so rounding loses nothing: 10 bytes in 3 pieces end at 3, 6 and
        // 10.
        const int end = message.size() * (i + 1) / pieces;
        parts.append(message.mid(offset, end - offset));
        offset = end;
    }
    queuePieces(parts);
}

// Sends the bytes as they are, without a header, as a single piece.
void ControlChannel::sendRaw(const QByteArray &bytes)
{
    queuePieces({bytes});
}

void ControlChannel::setReading(bool reading)
{
    // Set first, because onReadyRead checks it and leaves arriving bytes in the socket while it is
    // false.
    isReading = reading;
    if (!socket) {
        return;
    }
    // A read buffer of 1 byte: the socket stops reading the kernel once it holds one.
    socket->setReadBufferSize(reading ? 0 : 1);
    // Bytes already waiting in the socket may not bring another readyRead, so a read is scheduled
    // here.
    if (reading) {
        QTimer::singleShot(0, this, &ControlChannel::onReadyRead);
    }
}

void ControlChannel::queuePieces(const QList<QByteArray> &pieces)
{
    // Everything goes through one queue so that pieces of different sends keep their order.
    outgoing.append(pieces);
    // An idle queue sends its first piece at once. With the timer running, the new pieces wait
    // their turn, which keeps the interval between writes.
    if (!pieceTimer.isActive()) {
        writeNextPiece();
    }
}

void ControlChannel::writeNextPiece()
{
    // Without a socket the queue is dropped, not kept for later.
    if (outgoing.isEmpty() || !socket) {
        outgoing.clear();
        pieceTimer.stop();
        return;
    }
    socket->write(outgoing.takeFirst());
    // Hands the piece to the system now; otherwise Qt could join it with the next one in its own
    // buffer. TCP itself keeps no boundaries, so the reader may still receive two pieces together.
    socket->flush();
    if (outgoing.isEmpty()) {
        pieceTimer.stop();
    } else if (!pieceTimer.isActive()) {
        pieceTimer.start();
    }
}

void ControlChannel::onReadyRead()
{
    if (!socket || !isReading) {
        return;
    }
    // Read even after an unknown type, so that the client can go on writing without filling the
    // socket's buffers.
    const QByteArray arrived = socket->readAll();
    if (isDesynchronised) {
        return;
    }
    pending.append(arrived);
    while (!pending.isEmpty()) {
        QString line;
        const int consumed = decodeOne(pending, &line);
        // The message is incomplete: its bytes stay in pending until more arrive.
        if (consumed == 0) {
            break;
        }
        // Comes before the check for an unknown type, so that type is still recorded, as the last
        // line of this connection.
        appendLog(line);
        if (consumed < 0) {
            isDesynchronised = true;
            pending.clear();
            break;
        }
        const char kind = pending.at(0);
        // Copied before the bytes leave pending, as the branches below still read fields from it.
        const QByteArray message = pending.left(consumed);
        pending.remove(0, consumed);
        if (kind == 2) {
            emit touched(QPoint(readInt32(message, 10), readInt32(message, 14)),
                         QSize(int(readUnsigned(message, 18, 2)), int(readUnsigned(message, 20, 2))));
        } else if (kind == 7) {
            answerClipboardRequest();
        } else if (kind == 8) {
            // Skips the type byte and the two length bytes.
            storeClipboard(message.mid(3));
        }
    }
}

// Returns the number of bytes the first message takes, 0 while it is incomplete, or -1 for an
// unknown type. The line is set unless the result is 0. The bytes must not be empty, since the
// type is read before any size check.
int ControlChannel::decodeOne(const QByteArray &bytes, QString *line)
{
    const int kind = static_cast<quint8>(bytes.at(0));
    const int size = bytes.size();
    switch (kind) {
    case 0:
        // Type and action take one byte each, the two integers four each: 10.
        if (size < 10) {
            return 0;
        }
        *line = QStringLiteral("key action=%1 keycode=%2 meta=%3")
                    .arg(int(quint8(bytes.at(1))))
                    .arg(readInt32(bytes, 2))
                    .arg(readInt32(bytes, 6));
        return 10;
    case 1:
    case 8: {
        if (size < 3) {
            return 0;
        }
        const int length = int(readUnsigned(bytes, 1, 2));
        // A length of 5 needs 8 bytes in all. The length is the sender's count of bytes, not of
        // characters.
        if (size < 3 + length) {
            return 0;
        }
        *line = QStringLiteral("%1 length=%2 text=%3")
                    .arg(kind == 1 ? QStringLiteral("text") : QStringLiteral("clipboard set"))
                    .arg(length)
                    .arg(quoted(bytes.mid(3, length)));
        return 3 + length;
    }
    case 2:
        // 1 type, 1 action, 8 pointer, 4 + 4 position, 2 + 2 screen size, 2 pressure and 4 buttons
        // make 28. onReadyRead reads position and size at the same offsets, so both places must
        // change together.
        if (size < 28) {
            return 0;
        }
        *line = QStringLiteral("touch action=%1 pointer=%2 x=%3 y=%4 w=%5 h=%6 pressure=%7 buttons=%8")
                    .arg(int(quint8(bytes.at(1))))
                    .arg(readInt64(bytes, 2))
                    .arg(readInt32(bytes, 10))
                    .arg(readInt32(bytes, 14))
                    .arg(readUnsigned(bytes, 18, 2))
                    .arg(readUnsigned(bytes, 20, 2))
                    .arg(readUnsigned(bytes, 22, 2))
                    .arg(readInt32(bytes, 24));
        return 28;
    case 3:
        // 1 type, 4 + 4 position, 2 + 2 screen size and 4 + 4 scroll amounts make 21.
        if (size < 21) {
            return 0;
        }
        *line = QStringLiteral("scroll x=%1 y=%2 w=%3 h=%4 hscroll=%5 vscroll=%6")
                    .arg(readInt32(bytes, 1))
                    .arg(readInt32(bytes, 5))
                    .arg(readUnsigned(bytes, 9, 2))
                    .arg(readUnsigned(bytes, 11, 2))
                    .arg(readInt32(bytes, 13))
                    .arg(readInt32(bytes, 17));
        return 21;
    case 4:
    case 5:
    case 6:
        *line = QStringLiteral("reserved type=%1").arg(kind);
        return 1;
    case 7:
        *line = QStringLiteral("clipboard get");
        return 1;
    case 9:
        if (size < 2) {
            return 0;
        }
        *line = QStringLiteral("display power mode=%1").arg(int(quint8(bytes.at(1))));
        return 2;
    default:
        *line = QStringLiteral("unknown type=%1").arg(kind);
        // Without a known length there is no telling where the next message starts.
        return -1;
    }
}

void ControlChannel::appendLog(const QString &line)
{
    QFile log(logPath());
    // Opened and closed for each line, so that another process can read a line as soon as its
    // message is handled.
    if (!stateFolder.isEmpty() && log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        log.write(line.toUtf8() + '\n');
        log.close();
    }
    // Emitted even when there is no state folder and no file was written.
    emit messageLogged(line);
}

void ControlChannel::storeClipboard(const QByteArray &utf8)
{
    // The new text replaces the old file only at commit, so a reader finds one or the other whole.
    QSaveFile file(clipboardPath());
    if (!stateFolder.isEmpty() && file.open(QIODevice::WriteOnly)) {
        file.write(utf8);
        file.commit();
    }
}

void ControlChannel::answerClipboardRequest()
{
    // Stays empty when there is no file to read; the request is then still answered, with a
    // message of length 0.
    QByteArray text;
    QFile file(clipboardPath());
    if (!stateFolder.isEmpty() && file.open(QIODevice::ReadOnly)) {
        text = file.readAll();
    }
    // Queued like the other sends, so the answer cannot land in the middle of a message that is
    // still going out in pieces.
    queuePieces({clipboardMessage(text)});
}
