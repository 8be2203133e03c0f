#ifndef VIDEOSOCKET_H
#define VIDEOSOCKET_H

#include <QMutex>
#include <QTcpSocket>
#include <QWaitCondition>

// The video connection. It lives on the GUI thread; the stream thread reads it only
// through recvBlocking(), which hands the read to the GUI thread and waits for it.
class VideoSocket : public QTcpSocket
{
    Q_OBJECT
public:
    explicit VideoSocket(QObject *parent = nullptr);
    ~VideoSocket() override;

    // Stream thread: blocks until exactly bufferSize bytes are in buffer (returns
    // bufferSize), the socket closes (returns 0) or a read fails (returns -1).
    qint32 recvBlocking(char *buffer, qint32 bufferSize);

protected:
    bool event(QEvent *event) override;

protected slots:
    void onReadyRead();
    void quitNotify();

private:
    void releaseReader();

    QMutex mutex;
    QWaitCondition dataCondition;
    bool dataReady = false;   // guarded by mutex
    char *buffer = nullptr;   // guarded by mutex; null when no read is pending
    qint32 bufferSize = 0;    // guarded by mutex
    qint32 dataSize = 0;      // guarded by mutex
    // Set by the GUI thread before it takes the mutex, never cleared; the stream
    // thread reads it without the lock for a fast exit.
    QAtomicInt quit = 0;
};

#endif // VIDEOSOCKET_H
