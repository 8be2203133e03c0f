#include "controlthread.h"

#include "controlchannel.h"

#include <QFile>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

#include <ctime>
#include <unistd.h>

namespace {
qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
} // namespace

ControlThread::ControlThread(int socketDescriptor, const Options &unitOptions, QObject *parent)
    : QThread(parent)
    , descriptor(socketDescriptor)
    , options(unitOptions)
{ }

ControlThread::~ControlThread()
{
    stop();
}

void ControlThread::stop()
{
    quit();
    wait();
}

void ControlThread::run()
{
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        return;
    }
    // Noted before the channel reads, so every message of one read gets the time the
    // read began; connected first, so it runs before the channel's own slot.
    qint64 arrivalNs = 0;
    connect(&socket, &QTcpSocket::readyRead, &socket, [&arrivalNs]() { arrivalNs = monotonicNs(); });

    ControlChannel channel(&socket, options.stateFolder);
    connect(&channel, &ControlChannel::touched, this, &ControlThread::touched);
    QFile timing(options.timingFile);
    if (!options.timingFile.isEmpty() && timing.open(QIODevice::WriteOnly | QIODevice::Append)) {
        connect(&channel, &ControlChannel::messageLogged, &channel, [&timing, &arrivalNs](const QString &line) {
            timing.write(QByteArray::number(arrivalNs) + ' ' + line.toUtf8() + '\n');
            timing.flush();
        });
    }

    // Unasked device messages, timed from the moment the control connection is made.
    for (const QJsonValue value : options.sendClipboard) {
        const QJsonObject entry = value.toObject();
        const QString text = entry.value("text").toString();
        const int splitWrites = entry.value("splitWrites").toInt(1);
        QTimer::singleShot(entry.value("afterMs").toInt(0), &channel,
                           [&channel, text, splitWrites]() { channel.sendClipboard(text, splitWrites); });
    }
    for (const QJsonValue value : options.sendRaw) {
        const QJsonObject entry = value.toObject();
        const QByteArray bytes = QByteArray::fromHex(entry.value("hex").toString().toLatin1());
        QTimer::singleShot(entry.value("afterMs").toInt(0), &channel, [&channel, bytes]() { channel.sendRaw(bytes); });
    }
    if (options.closeAfterMs >= 0) {
        // The video connection goes on: only the control side is gone.
        QTimer::singleShot(options.closeAfterMs, &socket, [&socket]() { socket.disconnectFromHost(); });
    }

    if (options.stallMs > 0) {
        // A unit whose reader is stuck: what the computer sends waits in the kernel's
        // buffers and then at the computer. The time a message is noted to arrive is the end
        // of the stall, when the reading starts again.
        QTimer::singleShot(qMax(0, options.stallAtMs), &channel, [&channel]() { channel.setReading(false); });
        QTimer::singleShot(qMax(0, options.stallAtMs) + options.stallMs, &channel, [&channel, &arrivalNs]() {
            arrivalNs = monotonicNs();
            channel.setReading(true);
        });
    }

    exec();
    socket.abort();
}
