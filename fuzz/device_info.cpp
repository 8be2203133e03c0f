// The device-information block at the start of the video connection (64 bytes of name,
// then width and height as 16-bit big-endian numbers), parsed from the fuzz input as the
// server start-up parses the first bytes of the connection.
#include "device/server.h"
#include "fuzzsupport.h"

TESKRA_FUZZ_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    QString name;
    QSize deviceSize;
    const bool ok = Server::parseDeviceInfo(input, name, deviceSize);
    fuzz::check(ok == (size >= 68), "a whole block is read, a short one refused");
    if (ok) {
        fuzz::check(name.toUtf8().size() <= 63 * 3, "name from at most 63 bytes");
        fuzz::check(!name.contains(QChar(0)), "name ends at its first NUL");
        fuzz::check(deviceSize.width() == ((quint8(input.at(64)) << 8) | quint8(input.at(65))) &&
                        deviceSize.height() == ((quint8(input.at(66)) << 8) | quint8(input.at(67))),
                    "size is the two 16-bit numbers");
    }
    return 0;
}
