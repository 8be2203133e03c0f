/*
 * Splits integers into bytes with shifts and masks, so the order written does not depend on the
 * host's own byte order.
 */
#include "control/bufferutil.h"

#include <QIODevice>

// Only the low 16 bits go out: 0x12345 is written as 23 45.
void putBigEndian16(QIODevice *device, int value)
{
    device->putChar(static_cast<char>((value >> 8) & 0xFF));
    device->putChar(static_cast<char>(value & 0xFF));
}

void putBigEndian32(QIODevice *device, int value)
{
    const quint32 bits = static_cast<quint32>(value);
    for (int shift = 24; shift >= 0; shift -= 8) {
        device->putChar(static_cast<char>((bits >> shift) & 0xFF));
    }
}

void putBigEndian64(QIODevice *device, quint64 value)
{
    for (int shift = 56; shift >= 0; shift -= 8) {
        device->putChar(static_cast<char>((value >> shift) & 0xFF));
    }
}

quint16 getBigEndian16(QIODevice *device)
{
    char first = 0;
    char second = 0;
    device->getChar(&first);
    device->getChar(&second);
    // Without the quint8 casts a byte of 0xFF would count as -1 where char is signed; FF 01 gives
    // 255 * 256 + 1 = 65281.
    return static_cast<quint16>(static_cast<quint8>(first) * 256 + static_cast<quint8>(second));
}
