#include "adb/adboutput.h"

namespace {
bool isContinuationByte(char c)
{
    return (static_cast<uchar>(c) & 0xC0) == 0x80;
}

// The nearest position at or before at where no UTF-8 character is cut; a character is at
// most four bytes long, so at most three continuation bytes are stepped over.
int characterStartBefore(const QByteArray &bytes, int at)
{
    for (int back = 0; back < 3 && at > 0 && at < bytes.size() && isContinuationByte(bytes.at(at)); ++back) {
        --at;
    }
    return at;
}

// The same, at or after at.
int characterStartAfter(const QByteArray &bytes, int at)
{
    for (int ahead = 0; ahead < 3 && at < bytes.size() && isContinuationByte(bytes.at(at)); ++ahead) {
        ++at;
    }
    return at;
}

// QString::fromUtf8(const QByteArray &) stops at the first NUL byte; the length does not.
QString decode(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes.constData(), bytes.size());
}
} // namespace

AdbOutput::AdbOutput(int kept)
    : keptBytes(qMax(kept, 4))
{ }

void AdbOutput::clear()
{
    head.clear();
    tail.clear();
    leftOut = 0;
    unfinishedLine.clear();
    decoded.clear();
    isDecoded = true;
}

QString AdbOutput::append(const QByteArray &bytes)
{
    if (bytes.isEmpty()) {
        return QString();
    }
    isDecoded = false;
    if (tail.isEmpty() && head.size() < keptBytes) {
        const int take = characterStartBefore(bytes, qMin<int>(bytes.size(), keptBytes - head.size()));
        head += bytes.left(take);
        tail += bytes.mid(take);
    } else {
        tail += bytes;
    }
    // Trimmed only once it holds twice the bound, so that a steady stream is not copied at
    // every read.
    if (tail.size() > 2 * keptBytes) {
        const int drop = characterStartAfter(tail, tail.size() - keptBytes);
        tail.remove(0, drop);
        leftOut += drop;
    }

    unfinishedLine += bytes;
    const int lineEnd = unfinishedLine.lastIndexOf('\n');
    QByteArray lines;
    if (lineEnd >= 0) {
        lines = unfinishedLine.left(lineEnd);
        unfinishedLine.remove(0, lineEnd + 1);
    } else if (unfinishedLine.size() > keptBytes) {
        const int cut = characterStartBefore(unfinishedLine, keptBytes);
        lines = unfinishedLine.left(cut);
        unfinishedLine.remove(0, cut);
    }
    return decode(lines);
}

QString AdbOutput::takeUnfinishedLine()
{
    const QString line = decode(unfinishedLine);
    unfinishedLine.clear();
    return line;
}

QString AdbOutput::text() const
{
    if (!isDecoded) {
        if (leftOut == 0) {
            decoded = decode(head + tail).trimmed();
        } else {
            decoded = (decode(head) + QStringLiteral("\n[%1 bytes left out]\n").arg(leftOut) + decode(tail)).trimmed();
        }
        isDecoded = true;
    }
    return decoded;
}
