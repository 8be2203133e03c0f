#include "video/videosocket.h"

#include "video/videosocketevent.h"

#include <QCoreApplication>

VideoSocket::VideoSocket(QObject *parent)
    : QTcpSocket(parent)
{
    connect(this, &VideoSocket::readyRead, this, &VideoSocket::onReadyRead);
    connect(this, &VideoSocket::aboutToClose, this, &VideoSocket::quitNotify);
    connect(this, &VideoSocket::disconnected, this, &VideoSocket::quitNotify);
}

VideoSocket::~VideoSocket()
{
    quit.storeRelease(1);
    releaseReader();
}

qint32 VideoSocket::recvBlocking(char *buffer, qint32 bufferSize)
{
    if (quit.loadAcquire()) {
        return 0;
    }
    QMutexLocker locker(&mutex);
    // A quitNotify() between the check above and the lock has already run its release,
    // so look again under the lock rather than wait for a wake that never comes.
    if (quit.loadAcquire()) {
        return 0;
    }
    this->buffer = buffer;
    this->bufferSize = bufferSize;
    dataSize = 0;
    // The bytes may already be buffered, in which case no further readyRead() would come.
    QCoreApplication::postEvent(this, new VideoSocketEvent());
    while (!dataReady) {
        dataCondition.wait(&mutex);
    }
    dataReady = false;
    return dataSize;
}

bool VideoSocket::event(QEvent *event)
{
    if (event->type() == static_cast<QEvent::Type>(QPixtunEvent::VideoSocket)) {
        onReadyRead();
        return true;
    }
    return QTcpSocket::event(event);
}

void VideoSocket::onReadyRead()
{
    QMutexLocker locker(&mutex);
    if (buffer && bytesAvailable() >= bufferSize) {
        dataSize = static_cast<qint32>(read(buffer, qMin<qint64>(bytesAvailable(), bufferSize)));
        buffer = nullptr;
        bufferSize = 0;
        dataReady = true;
        dataCondition.wakeOne();
    }
}

void VideoSocket::quitNotify()
{
    quit.storeRelease(1);
    releaseReader();
}

void VideoSocket::releaseReader()
{
    QMutexLocker locker(&mutex);
    if (buffer) {
        buffer = nullptr;
        bufferSize = 0;
        dataReady = true;
        dataCondition.wakeOne();
    }
}
