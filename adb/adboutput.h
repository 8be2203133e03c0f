#ifndef ADBOUTPUT_H
#define ADBOUTPUT_H

#include <QByteArray>
#include <QString>

// What one output stream (standard output or error) of an adb command printed. The bytes are
// kept as they came and decoded as a whole, so that a line or a multi-byte character that
// falls across two reads stays whole, and a NUL byte does not end the text. Complete lines
// are handed out as they arrive, for the log.
//
// The memory is bounded: a command that prints without end (the server's shell runs as long
// as the connection) keeps its first and its latest keptBytes bytes; what lies between is
// left out, counted, and marked in the text.
class AdbOutput
{
public:
    static constexpr int defaultKeptBytes = 1 << 20;

    explicit AdbOutput(int keptBytes = defaultKeptBytes);

    void clear();
    // Takes the bytes of one read. Returns the lines that they completed, decoded, without
    // the last line break; empty when none was completed. A line longer than keptBytes is
    // handed out in pieces of that size.
    QString append(const QByteArray &bytes);
    // Once the stream has ended: the last line if it had no line break, decoded.
    QString takeUnfinishedLine();
    // Everything so far, decoded from UTF-8 by its length, leading and trailing white
    // space trimmed.
    QString text() const;
    // The bytes left out between the first and the latest ones.
    qint64 leftOutBytes() const { return leftOut; }

private:
    int keptBytes = defaultKeptBytes;
    QByteArray head; // the first bytes, up to keptBytes, ending on a character boundary
    QByteArray tail; // what came after head; at most keptBytes once something was left out
    qint64 leftOut = 0;
    QByteArray unfinishedLine; // the bytes after the last line break, not yet logged
    mutable QString decoded;   // text(), kept until the next append or clear
    mutable bool isDecoded = true;
};

#endif // ADBOUTPUT_H
