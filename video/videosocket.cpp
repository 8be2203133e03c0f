#include "video/videosocket.h"

#include "video/videolog.h"

#include <QSignalBlocker>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

VideoSocket::ReadEnd::~ReadEnd()
{
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

void VideoSocket::ReadEnd::handOver(QByteArray bytes, int fd)
{
    QMutexLocker locker(&mutex);
    handOffBytes = std::move(bytes);
    handOffStart = 0;
    held.store(handOffBytes.size());
    descriptor = fd;
    handedOver = true;
    if (closed.load() && descriptor >= 0) {
        ::shutdown(descriptor, SHUT_RDWR);
    }
    handedCondition.wakeAll();
}

void VideoSocket::ReadEnd::shutdown()
{
    shutDown.store(true);
    closed.store(true);
    QMutexLocker locker(&mutex);
    if (descriptor >= 0) {
        // Wakes a reader blocked in poll() on this connection; the descriptor itself
        // stays open until the last owner of the end lets go.
        ::shutdown(descriptor, SHUT_RDWR);
    }
    handedCondition.wakeAll();
}

bool VideoSocket::ReadEnd::waitForBytes(int timeoutMs) const
{
    if (closed.load() || failed || handOffBytes.size() > handOffStart || descriptor < 0) {
        return true;
    }
    pollfd waiting = {descriptor, POLLIN, 0};
    // An interrupted wait counts as bytes: the caller reads, which waits properly.
    return ::poll(&waiting, 1, timeoutMs) != 0;
}

qint32 VideoSocket::ReadEnd::recvBlocking(char *buffer, qint32 bufferSize)
{
    if (closed.load()) {
        return 0;
    }
    if (failed) {
        return -1;
    }
    {
        QMutexLocker locker(&mutex);
        while (!handedOver && !closed.load()) {
            handedCondition.wait(&mutex);
        }
    }
    if (closed.load()) {
        return 0;
    }
    if (bufferSize <= 0) {
        return 0;
    }

    qint64 got = 0;
    const qint64 fromHandOff = qMin<qint64>(bufferSize, handOffBytes.size() - handOffStart);
    if (fromHandOff > 0) {
        std::memcpy(buffer, handOffBytes.constData() + handOffStart, static_cast<size_t>(fromHandOff));
        handOffStart += fromHandOff;
        got = fromHandOff;
        if (handOffStart == handOffBytes.size()) {
            handOffBytes = QByteArray();
            handOffStart = 0;
        }
        held.store(handOffBytes.size() - handOffStart);
    }
    if (got < bufferSize && descriptor < 0) {
        // The connection had ended before the hand-off: only its buffered bytes came.
        partialEnd = got > 0;
        closed.store(true);
        return 0;
    }
    while (got < bufferSize) {
        if (closed.load()) {
            return 0;
        }
        const ssize_t received = ::recv(descriptor, buffer + got, static_cast<size_t>(bufferSize - got), MSG_DONTWAIT);
        if (received > 0) {
            got += received;
            continue;
        }
        if (received == 0) {
            partialEnd = got > 0;
            closed.store(true);
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (closed.load()) {
                return 0;
            }
            failed = true;
            failedErrno = errno;
            return -1;
        }
        // Nothing there yet. A shutdown() from close() makes the connection readable, so
        // it ends this wait also when it comes between the check above and poll().
        pollfd wanted = {descriptor, POLLIN, 0};
        if (::poll(&wanted, 1, -1) < 0 && errno != EINTR) {
            failed = true;
            failedErrno = errno;
            return -1;
        }
    }
    return bufferSize;
}

QString VideoSocket::ReadEnd::errorText() const
{
    return failed ? qt_error_string(failedErrno) : QString();
}

VideoSocket::VideoSocket(QObject *parent)
    : QTcpSocket(parent)
    , readEnd(std::make_shared<ReadEnd>())
{
    setReadBufferSize(handOffLimit);
}

VideoSocket::~VideoSocket()
{
    // Everything that must not run on a half-destroyed socket happens here, before the
    // base destructor aborts the connection: nothing of this class is connected to the
    // socket's own signals, so its abort() reaches no member of this class.
    readEnd->shutdown();
}

std::shared_ptr<VideoSocket::ReadEnd> VideoSocket::startReading()
{
    if (reading) {
        return readEnd;
    }
    reading = true;
    QByteArray bytes = isOpen() ? readAll() : QByteArray(); // at most handOffLimit: the read buffer's size
    int fd = -1;
    if (socketDescriptor() >= 0 && state() == QAbstractSocket::ConnectedState) {
        fd = ::fcntl(static_cast<int>(socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            qCCritical(lcVideo, "Could not take over the video connection");
        }
    }
    if (fd >= 0) {
        // Qt's descriptor goes, the duplicate keeps the connection. Quietly: for everyone
        // holding this socket the connection goes on; its end comes through the stream.
        const QSignalBlocker blocker(this);
        detaching = true;
        abort();
        detaching = false;
    }
    readEnd->handOver(std::move(bytes), fd);
    return readEnd;
}

void VideoSocket::close()
{
    if (!detaching) {
        readEnd->shutdown();
    }
    QTcpSocket::close();
}

qint32 VideoSocket::recvBlocking(char *buffer, qint32 bufferSize)
{
    return readEnd->recvBlocking(buffer, bufferSize);
}
