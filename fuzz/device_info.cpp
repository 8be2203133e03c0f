// The device-information block at the start of the video connection (64 bytes of name,
// then width and height as 16-bit big-endian numbers), read by the server start-up from a
// socket that holds exactly the fuzz input and has nothing more to come.
#include <QTcpSocket>

#include <cstring>

#include "device/server.h"
#include "fuzzsupport.h"

TESKRA_FUZZ_INIT()

namespace {

// A socket whose readable bytes are a fixed array: no connection, no event loop.
class HeldBytesSocket : public QTcpSocket
{
public:
    explicit HeldBytesSocket(const QByteArray &held) : held(held)
    {
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 bytesAvailable() const override { return held.size() - at; }
    bool waitForReadyRead(int) override { return false; }

protected:
    qint64 readData(char *out, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, held.size() - at);
        if (n > 0) {
            std::memcpy(out, held.constData() + at, size_t(n));
        }
        at += int(n);
        return n;
    }

private:
    QByteArray held;
    int at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    HeldBytesSocket socket(input);
    QString name;
    QSize deviceSize;
    const bool ok = Server::readDeviceInfo(&socket, name, deviceSize);
    fuzz::check(ok == (size >= 68), "a whole block is read, a short one refused");
    if (ok) {
        fuzz::check(name.toUtf8().size() <= 63 * 3, "name from at most 63 bytes");
        fuzz::check(!name.contains(QChar(0)), "name ends at its first NUL");
        fuzz::check(deviceSize.width() == ((quint8(input.at(64)) << 8) | quint8(input.at(65)))
                        && deviceSize.height() == ((quint8(input.at(66)) << 8) | quint8(input.at(67))),
                    "size is the two 16-bit numbers");
        fuzz::check(socket.bytesAvailable() == qint64(size) - 68, "the block is all that is taken");
    }
    return 0;
}
