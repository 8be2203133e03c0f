#ifndef VIDEOSOCKET_H
#define VIDEOSOCKET_H

#include <QByteArray>
#include <QMutex>
#include <QTcpSocket>
#include <QWaitCondition>

#include <atomic>
#include <memory>

// The video connection.
//
// Before streaming it is an ordinary QTcpSocket of the GUI thread: whoever sets it up
// reads the dummy byte and the device-information block from it with the QTcpSocket API.
// Its read buffer is limited to handOffLimit, so a unit that sends pictures before anyone
// reads them is held back by TCP, not buffered without end.
//
// startReading() (GUI thread; Stream::startStreaming calls it) hands the connection over
// to the stream thread: the bytes Qt has already buffered and a duplicate of the
// descriptor go into a ReadEnd, and the QTcpSocket then drops its own descriptor without
// emitting anything (state Unconnected, no further signals), so the GUI thread never
// touches a video byte again. The stream thread reads with poll() and recv() straight into
// the caller's buffer, only as many bytes as it asks for: everything else stays in the
// kernel and TCP pushes back on a unit that sends faster than the pictures are decoded.
// The end of the connection then shows only on the stream thread (recvBlocking returns 0).
//
// close() and the destructor (GUI thread) shut the connection down, which releases a
// reader blocked in poll() at once. The ReadEnd is shared between the socket and the
// stream thread; the last one to let go closes the duplicate descriptor, so it is never
// closed under a reader and its number never reused while one may still use it.
//
// Life: construct, connectToHost or setSocketDescriptor, read the information block,
// startReading, recvBlocking... on the stream thread, close, delete (in any order with the
// end of the stream thread).
class VideoSocket : public QTcpSocket
{
    Q_OBJECT
public:
    // Most bytes Qt buffers before the hand-off, and so most bytes the hand-off carries.
    static constexpr qint64 handOffLimit = 1024 * 1024;

    class ReadEnd
    {
    public:
        ReadEnd() = default;
        ~ReadEnd();
        ReadEnd(const ReadEnd &) = delete;
        ReadEnd &operator=(const ReadEnd &) = delete;

        // Stream thread: blocks until exactly bufferSize bytes are in buffer (returns
        // bufferSize), the connection ends or is shut down (returns 0, also for every read
        // after that) or reading fails (returns -1, also for every read after that). A read
        // never completes in parts. Before the hand-off it waits for it.
        qint32 recvBlocking(char *buffer, qint32 bufferSize);
        // Stream thread: the read that returned 0 had received part of its bytes.
        bool endedInsideRead() const { return partialEnd; }
        // Stream thread: why reading failed (the system's text), once a read returned -1.
        QString errorText() const;
        // Any thread: shutdown() has been called (by close() or the socket's end), as
        // opposed to an end of the connection from the other side.
        bool wasShutDown() const { return shutDown.load(); }
        // Any thread: bytes of the hand-off not yet read (at most handOffLimit).
        qint64 heldBytes() const { return held.load(); }
        // Stream thread: waits up to timeoutMs for bytes to read (of the hand-off, or received
        // by the system and not yet read). False when none came in that time; true as well
        // when the connection ended or was shut down meanwhile, which the next read tells.
        // For the rare moments that need it, not for every read.
        bool waitForBytes(int timeoutMs) const;
        // Any thread, idempotent: ends reading and wakes a blocked reader.
        void shutdown();

    private:
        friend class VideoSocket;
        // GUI thread, once: the bytes Qt buffered and the descriptor (-1 when none).
        void handOver(QByteArray bytes, int fd);

        QMutex mutex; // guards handedOver and descriptor while they change
        QWaitCondition handedCondition;
        bool handedOver = false;
        int descriptor = -1;               // set once at the hand-off, closed by the destructor
        std::atomic<bool> closed{false};   // set by shutdown() or at the end; never cleared
        std::atomic<bool> shutDown{false}; // set by shutdown() only
        // Stream thread only, after the hand-off:
        QByteArray handOffBytes;
        qint64 handOffStart = 0;
        bool failed = false;
        int failedErrno = 0;
        bool partialEnd = false;
        std::atomic<qint64> held{0};
    };

    explicit VideoSocket(QObject *parent = nullptr);
    ~VideoSocket() override;

    // GUI thread: hands the connection over to the reading thread (once; later calls
    // return the same end). After a close() the end returns 0 at once.
    std::shared_ptr<ReadEnd> startReading();
    // Shuts the reading end down as well, then closes the QTcpSocket.
    void close() override;

    // Reads through the reading end (see ReadEnd::recvBlocking); before the hand-off it
    // waits for it. Only while the socket lives: a reading thread that may outlive the
    // socket keeps the end that startReading() returned and reads through that (Stream does).
    qint32 recvBlocking(char *buffer, qint32 bufferSize);

private:
    std::shared_ptr<ReadEnd> readEnd;
    bool reading = false;   // startReading() has run
    bool detaching = false; // startReading() drops the QTcpSocket's descriptor
};

#endif // VIDEOSOCKET_H
