#include "forwardattempt.h"

#include "device/devicelog.h"
#include "device/server.h"
#include "video/videosocket.h"

#include <QHostAddress>

ForwardAttempt::ForwardAttempt(QObject *parent)
    : QObject(parent)
{
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this]() { proceed(true); });
}

ForwardAttempt::~ForwardAttempt()
{
    abort();
}

// The device-side server accepts its video connection, writes one byte on it, accepts its
// control connection and only then writes the information block; so the control socket is
// connected as soon as the byte has come, and the block is read after that.
//
// The control connection must not reach the server before the server holds the video
// one, or the server takes it for its video connection. Through adb a local connection is
// accepted at once even when nothing listens on the unit yet, and is closed a moment
// later; the byte is the proof that the server itself holds the video connection. A video
// connection that is still open after the wait without a byte is taken as held as well (a
// server may write its byte only after both accepts), and the control socket is connected
// then, with the byte and the block read after it.
void ForwardAttempt::start(quint16 tunnelPort, int stepWaitMs)
{
    dropSockets(); // a success whose sockets were not taken
    port = tunnelPort;
    waitMs = stepWaitMs;
    video.reset(new VideoSocket());
    VideoSocket *socket = video.get();
    auto progress = [this]() { proceed(false); };
    connect(socket, &QAbstractSocket::connected, this, progress);
    connect(socket, &QIODevice::readyRead, this, progress);
    connect(socket, &QAbstractSocket::disconnected, this, progress);
    connect(socket, &QAbstractSocket::errorOccurred, this, progress);
    phase = Video;
    hasDummy = false;
    deadline.start(waitMs);
    socket->connectToHost(QHostAddress::LocalHost, port);
}

void ForwardAttempt::abort()
{
    deadline.stop();
    phase = None;
    dropSockets();
}

OwnedSocket<VideoSocket> ForwardAttempt::takeVideoSocket()
{
    return std::move(video);
}

OwnedSocket<QTcpSocket> ForwardAttempt::takeControlSocket()
{
    return std::move(control);
}

// Takes the dummy byte when it is there; its value means nothing.
bool ForwardAttempt::readDummy()
{
    if (!hasDummy && video->bytesAvailable() > 0) {
        video->read(1);
        hasDummy = true;
    }
    return hasDummy;
}

void ForwardAttempt::proceed(bool deadlinePassed)
{
    VideoSocket *videoSocket = video.get();
    if (phase == None || !videoSocket) {
        return;
    }
    const char *const notReady = "video socket connect to server read device info failed, trying again.";
    const QString within = " within " + Server::waitText(waitMs);
    if (phase == Video) {
        if (videoSocket->state() != QAbstractSocket::ConnectedState) {
            if (deadlinePassed || videoSocket->state() == QAbstractSocket::UnconnectedState) {
                fail(true, "video socket connect to server failed",
                     deadlinePassed ? "the video connection was not made" + within : QString());
            }
            return;
        }
        phase = Dummy;
        deadline.start(waitMs);
        deadlinePassed = false;
    }
    if (phase == Dummy) {
        const bool dummy = readDummy();
        if (videoSocket->state() != QAbstractSocket::ConnectedState && videoSocket->bytesAvailable() == 0) {
            fail(false, notReady); // closed by adb: nothing held it on the unit
            return;
        }
        if (!dummy && !deadlinePassed) {
            return;
        }
        phase = Control;
        deadline.start(waitMs);
        control.reset(new QTcpSocket());
        QTcpSocket *socket = control.get();
        auto progress = [this]() { proceed(false); };
        connect(socket, &QAbstractSocket::connected, this, progress);
        connect(socket, &QAbstractSocket::disconnected, this, progress);
        connect(socket, &QAbstractSocket::errorOccurred, this, progress);
        socket->connectToHost(QHostAddress::LocalHost, port);
        return;
    }
    QTcpSocket *controlSocket = control.get();
    if (phase == Control) {
        if (controlSocket->state() != QAbstractSocket::ConnectedState) {
            if (deadlinePassed || controlSocket->state() == QAbstractSocket::UnconnectedState) {
                fail(true, "control socket connect to server failed",
                     deadlinePassed ? "the control connection was not made" + within : QString());
            }
            return;
        }
        if (videoSocket->state() != QAbstractSocket::ConnectedState) {
            fail(true, "connect to server failed");
            return;
        }
        // The block follows the server's accept of the control connection, a round trip
        // through adb away, and the byte may still be ahead of it.
        phase = Info;
        deadline.start(waitMs);
        deadlinePassed = false;
    }
    // Info
    const bool dummy = readDummy();
    if (!dummy || videoSocket->bytesAvailable() < Server::deviceInfoSize) {
        const bool open = videoSocket->state() == QAbstractSocket::ConnectedState &&
            controlSocket->state() == QAbstractSocket::ConnectedState;
        if (deadlinePassed || !open) {
            if (dummy) {
                qCInfo(lcDevice, "Could not retrieve device information");
            }
            const QString late = !deadlinePassed ? QString()
                : dummy                          ? "the device information did not arrive" + within
                                                 : "the server's first byte did not arrive" + within;
            fail(false, notReady, late);
        }
        return;
    }
    QString name;
    QSize size;
    Server::parseDeviceInfo(videoSocket->read(Server::deviceInfoSize), name, size);
    deadline.stop();
    phase = None;
    disconnect(videoSocket, nullptr, this, nullptr);
    disconnect(controlSocket, nullptr, this, nullptr);
    emit succeeded(name, size);
}

void ForwardAttempt::fail(bool hard, const char *warning, const QString &late)
{
    qCWarning(lcDevice, "%s", warning);
    abort();
    emit failed(hard, QString::fromUtf8(warning), late);
}

void ForwardAttempt::dropSockets()
{
    disposeSocket(video, this);
    disposeSocket(control, this);
}
