#ifndef VIDEOBUFFER_H
#define VIDEOBUFFER_H

#include <QMutex>
#include <QWaitCondition>

#include <atomic>

struct AVFrame;

// Picture counts of one connection since the buffer was made.
struct VideoStats {
    quint64 received = 0;    // pictures handed to the decoder (config data is not counted)
    quint64 decoded = 0;     // pictures the decoder produced
    quint64 shown = 0;       // pictures that reached the screen
    quint64 skipped = 0;     // decoded pictures replaced by a newer one before they reached the screen
    quint64 rejected = 0;    // packets the decoder refused (skipped, the stream goes on)
    quint64 catchUps = 0;    // catch-ups with a backlog begun (see CatchUpDetector)
    bool catchingUp = false; // the stream is decoding a backlog now
};

// Two frames shared by the stream thread (writer) and the GUI thread (reader).
// In the dropping mode the writer never waits: a picture that the GUI thread had no
// time to take is replaced by the newer one. In the waiting mode (renderEveryFrame)
// the writer waits until the previous picture has been taken or interrupt() is called.
// The counters are atomic: stats() may be read on any thread at any time; the stream
// thread counts received, decoded, rejected pictures and those it replaced before the GUI
// thread took them, and tells whether it is catching up with a backlog; the GUI thread
// counts the pictures it took that reached the screen (countShown) and those it took that a
// newer one replaced before a paint (countSkipped).
class VideoBuffer
{
public:
    VideoBuffer() = default;
    virtual ~VideoBuffer();

    // Allocates both frames; false (and no frames) if either allocation fails.
    bool init(bool renderEveryFrame = false);
    void deInit();

    // Holds the buffer's lock for its scope (GUI thread, around consumeRenderedFrame() and the
    // use of the picture it returns).
    class Locker
    {
    public:
        explicit Locker(VideoBuffer &held)
            : buffer(held)
        {
            buffer.lock();
        }
        ~Locker() { buffer.unlock(); }
        Locker(const Locker &) = delete;
        Locker &operator=(const Locker &) = delete;

    private:
        VideoBuffer &buffer;
    };

    // Stream thread only, without the lock: the frame the decoder writes into next.
    AVFrame *decodingFrame();
    // Stream thread: makes the decoded picture the rendering frame. previousFrameSkipped
    // tells whether the replaced picture had never been taken by the GUI thread. True when
    // the caller is to announce it (onNewFrame): no announcement is waiting for the GUI
    // thread yet, and the picture is not held. A held picture (of a backlog, dropping mode
    // only) waits unannounced; the next announced one, or one announced earlier and not yet
    // handled, brings the GUI thread the newest.
    bool offerDecodedFrame(bool &previousFrameSkipped, bool hold = false);
    // Stream thread: a held picture is now to be shown. True when the caller is to announce
    // it: a picture is there that the GUI thread has not taken, and no announcement waits.
    bool announceHeld();
    // GUI thread, while a Locker holds the buffer: the newest picture.
    AVFrame *consumeRenderedFrame();
    // GUI thread, while a Locker holds the buffer: the newest picture, for a second view
    // that shares the pictures of the view that takes them (consumeRenderedFrame). It is
    // not taken: the announcements, the waiting mode's hand-over and the shown and skipped
    // counts stay the taking view's. Without data before the first offer.
    const AVFrame *peekRenderedFrame() const { return renderingFrame; }
    // Releases a stream thread waiting in offerDecodedFrame, for good (waiting mode only).
    void interrupt();
    bool rendersEveryFrame() const { return renderEveryFrame; }
    // Stream thread: whether the stream is decoding a backlog; set before the picture it
    // concerns is offered, so that the GUI thread reads it with that picture.
    void setCatchingUp(bool on);

    // Stream thread: a picture handed to the decoder; a packet the decoder refused.
    void countReceived() { received.fetch_add(1, std::memory_order_relaxed); }
    void countRejected() { rejected.fetch_add(1, std::memory_order_relaxed); }
    // GUI thread: a picture taken from consumeRenderedFrame() reached the screen, or was
    // replaced before it did. (A screenshot also takes the picture, and counts as neither.)
    void countShown() { shown.fetch_add(1, std::memory_order_relaxed); }
    void countSkipped() { skipped.fetch_add(1, std::memory_order_relaxed); }
    // Any thread.
    VideoStats stats() const;

private:
    void lock();
    void unlock();

    AVFrame *decodingFrameStore = nullptr; // written by the decoder outside the lock
    AVFrame *renderingFrame = nullptr;     // guarded by mutex, contents too
    QMutex mutex;
    bool renderingFrameConsumed = true; // guarded by mutex
    bool isAnnounced = false;           // guarded by mutex: an onNewFrame() is on its way
    bool renderEveryFrame = false;      // fixed at init
    QWaitCondition consumedCondition;
    bool interrupted = false; // guarded by mutex; once set stays set
    std::atomic<quint64> received{0};
    std::atomic<quint64> decoded{0};
    std::atomic<quint64> shown{0};
    std::atomic<quint64> skipped{0};
    std::atomic<quint64> rejected{0};
    std::atomic<quint64> catchUps{0};
    std::atomic<bool> catchingUp{false};
};

#endif // VIDEOBUFFER_H
