#ifndef BUFFERUTIL_H
#define BUFFERUTIL_H

#include <QtGlobal>

class QIODevice;

// Big-endian (network byte order) writes and reads on a QIODevice; every integer on the
// control and video sockets uses this order. The writers ignore the results of putChar;
// getBigEndian16 ignores the results of getChar, so its callers check beforehand that two
// bytes are there.
void putBigEndian16(QIODevice *device, int value);
void putBigEndian32(QIODevice *device, int value);
void putBigEndian64(QIODevice *device, quint64 value);
quint16 getBigEndian16(QIODevice *device);

#endif // BUFFERUTIL_H
