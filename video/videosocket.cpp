#include "video/videosocket.h"

#include "video/videosocketevent.h"

#include <QCoreApplication>

#include <cstring>

VideoSocket::VideoSocket(QObject *parent)
    : QTcpSocket(parent)
{
    connect(this, &VideoSocket::readyRead, this, &VideoSocket::onReadyRead);
    connect(this, &VideoSocket::aboutToClose, this, &VideoSocket::quitNotify);
    connect(this, &VideoSocket::disconnected, this, &VideoSocket::quitNotify);
}

VideoSocket::~VideoSocket()
{
    quitNotify();
}

qint32 VideoSocket::recvBlocking(char *buffer, qint32 bufferSize)
{
    if (quit.loadAcquire()) {
        return 0;
    }
    QMutexLocker locker(&mutex);
    while (handOffSize() < bufferSize && !quit.loadAcquire() && !readFailed) {
        if (!eventPosted) {
            // Bytes may already wait in the socket, for which no further readyRead()
            // would come: the event makes the GUI thread look at them.
            eventPosted = true;
            QCoreApplication::postEvent(this, new VideoSocketEvent());
        }
        wanted = bufferSize;
        dataCondition.wait(&mutex);
    }
    wanted = 0;
    if (handOffSize() < bufferSize || quit.loadAcquire()) {
        return readFailed && !quit.loadAcquire() ? -1 : 0;
    }
    std::memcpy(buffer, handOff.constData() + handOffStart, static_cast<size_t>(bufferSize));
    handOffStart += bufferSize;
    if (handOffStart == handOff.size()) {
        handOff.clear();
        handOffStart = 0;
    } else if (handOffStart > (1 << 20) && handOffStart * 2 > handOff.size()) {
        handOff.remove(0, static_cast<int>(handOffStart));
        handOffStart = 0;
    }
    return bufferSize;
}

bool VideoSocket::event(QEvent *event)
{
    if (event->type() == static_cast<QEvent::Type>(QPixtunEvent::VideoSocket)) {
        {
            QMutexLocker locker(&mutex);
            eventPosted = false;
            streaming = true;
        }
        onReadyRead();
        return true;
    }
    return QTcpSocket::event(event);
}

void VideoSocket::onReadyRead()
{
    QMutexLocker locker(&mutex);
    // Before the stream thread has asked, the bytes stay in the socket: whoever reads
    // the device-information block reads it from there.
    if (!streaming || quit.loadAcquire()) {
        return;
    }
    const qint64 available = bytesAvailable();
    if (available > 0) {
        const int oldSize = handOff.size();
        handOff.resize(oldSize + static_cast<int>(available));
        const qint64 got = read(handOff.data() + oldSize, available);
        if (got < 0) {
            handOff.resize(oldSize);
            readFailed = true;
        } else {
            handOff.resize(oldSize + static_cast<int>(got));
        }
    }
    if (readFailed || (wanted > 0 && handOffSize() >= wanted)) {
        dataCondition.wakeOne();
    }
}

void VideoSocket::quitNotify()
{
    quit.storeRelease(1);
    QMutexLocker locker(&mutex);
    dataCondition.wakeAll();
}
