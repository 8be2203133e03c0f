#ifndef VIDEOSOCKET_H
#define VIDEOSOCKET_H

#include <QByteArray>
#include <QMutex>
#include <QTcpSocket>
#include <QWaitCondition>

// The video connection. It lives on the GUI thread; the stream thread reads it only
// through recvBlocking(). Once streaming has begun, the GUI thread moves every byte
// that arrives into a hand-off buffer, and the stream thread takes whole reads from
// there, so reading never waits for the GUI thread when the bytes have already come
// (a GUI thread busy drawing does not hold back decoding).
class VideoSocket : public QTcpSocket
{
    Q_OBJECT
public:
    explicit VideoSocket(QObject *parent = nullptr);
    ~VideoSocket() override;

    // Stream thread: blocks until exactly bufferSize bytes are in buffer (returns
    // bufferSize), the socket closes (returns 0, also for every read after closing)
    // or reading fails (returns -1). A read never completes in parts.
    qint32 recvBlocking(char *buffer, qint32 bufferSize);

protected:
    bool event(QEvent *event) override;

protected slots:
    void onReadyRead();
    void quitNotify();

private:
    qint64 handOffSize() const { return handOff.size() - handOffStart; }

    QMutex mutex;
    QWaitCondition dataCondition;
    // All below guarded by mutex.
    QByteArray handOff;       // bytes moved from the socket, not yet taken
    qint64 handOffStart = 0;  // bytes of handOff already taken
    qint32 wanted = 0;        // size of the read the stream thread waits for, 0 if none
    bool streaming = false;   // the stream thread has asked for data: move bytes on arrival
    bool eventPosted = false; // a VideoSocketEvent is on its way to the GUI thread
    bool readFailed = false;
    // Set by the GUI thread before it takes the mutex, never cleared; the stream
    // thread reads it without the lock for a fast exit.
    QAtomicInt quit = 0;
};

#endif // VIDEOSOCKET_H
