#ifndef EMUUNIT_ADBWIRE_H
#define EMUUNIT_ADBWIRE_H

// adb's transport on the wire: the message commands, and the little-endian fields of its
// headers and of the sync and shell protocols' packets.

#include <QByteArray>
#include <QtEndian>

constexpr quint32 A_CNXN = 0x4e584e43;
constexpr quint32 A_AUTH = 0x48545541;
constexpr quint32 A_OPEN = 0x4e45504f;
constexpr quint32 A_OKAY = 0x59414b4f;
constexpr quint32 A_CLSE = 0x45534c43;
constexpr quint32 A_WRTE = 0x45545257;
constexpr quint32 A_VERSION = 0x01000001;

inline quint32 u32At(const QByteArray &data, int offset)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(data.constData() + offset));
}

inline void appendU32(QByteArray &data, quint32 value)
{
    uchar bytes[4];
    qToLittleEndian(value, bytes);
    data.append(reinterpret_cast<const char *>(bytes), 4);
}

inline void appendU64(QByteArray &data, quint64 value)
{
    uchar bytes[8];
    qToLittleEndian(value, bytes);
    data.append(reinterpret_cast<const char *>(bytes), 8);
}

#endif // EMUUNIT_ADBWIRE_H
