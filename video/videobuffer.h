#ifndef VIDEOBUFFER_H
#define VIDEOBUFFER_H

#include <QMutex>
#include <QWaitCondition>

#include <atomic>

struct AVFrame;

// Picture counts of one connection since the buffer was made. Every picture handed to the
// decoder ends in exactly one of decoded, rejected and dropped, or is still in the decoder;
// every decoded picture ends in exactly one of shown and skipped, or is still on its way:
//   received == decoded + rejected + dropped + decoding
//   decoded == shown + skipped + pending
// The counters are read one by one (stats()): the sums hold exactly whenever the stream
// thread and the GUI thread are between two pictures, as once the stream has ended.
struct VideoStats {
    quint64 received = 0; // pictures handed to the decoder (config data is not counted)
    quint64 decoded = 0;  // pictures the decoder produced
    quint64 shown = 0;    // pictures that reached the screen
    // Decoded pictures replaced by a newer one before they reached the screen: in the buffer
    // before the GUI thread took them, or taken and replaced before a paint.
    quint64 skipped = 0;
    quint64 rejected = 0; // packets the decoder refused (skipped, the stream goes on)
    // Pictures the decoder accepted and no picture came of: those it discarded (no reference
    // to decode them from: before the first key picture, after a lost one), and those still in
    // it when it was flushed or closed (a restart, the end of the stream).
    quint64 dropped = 0;
    // Pictures in the decoder now, their picture still to come: at most its reordering delay
    // (0 for the units' streams, which have no B pictures).
    quint64 decoding = 0;
    // Decoded pictures neither shown nor skipped yet: the newest one, while the GUI thread has
    // not taken it from the buffer (0 or 1), and those taken that wait for their paint (with
    // the video view: 0 or 1). So 0, 1 or 2; 0 once the view has painted the last picture.
    quint64 pending = 0;
    quint64 catchUps = 0;    // catch-ups with a backlog begun (see CatchUpDetector)
    bool catchingUp = false; // the stream is decoding a backlog now
};

// Two frames shared by the stream thread (writer) and the GUI thread (reader).
// In the dropping mode the writer never waits: a picture that the GUI thread had no
// time to take is replaced by the newer one. In the waiting mode (renderEveryFrame)
// the writer waits until the previous picture has been taken or interrupt() is called.
// The counters are atomic: stats() may be read on any thread at any time; the stream
// thread counts received, decoded, rejected and dropped pictures and those it replaced before
// the GUI thread took them, and tells whether it is catching up with a backlog; the GUI thread
// takes pictures (consumeRenderedFrame) and counts, of those it took, the ones that reached
// the screen (countShown) and the ones that a newer one replaced before a paint
// (countSkipped).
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
    // GUI thread, while a Locker holds the buffer: the newest picture, taken (it is pending
    // until countShown or countSkipped tells what became of it).
    AVFrame *consumeRenderedFrame();
    // GUI thread, while a Locker holds the buffer: the newest picture, left as it is (not
    // taken, nothing announced or released), for a screenshot or for a second view that
    // shares the pictures of the view that takes them (consumeRenderedFrame): the
    // announcements, the waiting mode's hand-over and the shown and skipped counts stay the
    // taking view's. Empty before the first offer.
    const AVFrame *peekRenderedFrame() const;
    // Releases a stream thread waiting in offerDecodedFrame, for good (waiting mode only).
    void interrupt();
    bool rendersEveryFrame() const { return renderEveryFrame; }
    // Stream thread: whether the stream is decoding a backlog; set before the picture it
    // concerns is offered, so that the GUI thread reads it with that picture.
    void setCatchingUp(bool on);

    // Stream thread: a picture handed to the decoder (it is decoding until the decoder tells
    // what became of it); a picture the decoder refused; pictures it accepted and will not
    // produce. Offering a decoded picture counts it decoded. A picture that was not counted
    // as received before (a test that offers pictures of its own) is counted received then.
    void countReceived();
    void countRejected();
    void countDropped(quint64 pictures = 1);
    // GUI thread: a picture taken from consumeRenderedFrame() reached the screen, or was
    // replaced before it did. Once per picture taken: a call without a picture taken and not
    // yet told about is not counted.
    void countShown();
    void countSkipped();
    // Any thread.
    VideoStats stats() const;

private:
    void lock();
    void unlock();
    // Stream thread: one picture less in the decoder.
    void leftDecoder();
    // GUI thread: one picture taken less waiting; false when none was.
    bool resolveTaken();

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
    std::atomic<quint64> dropped{0};
    std::atomic<quint64> decoding{0};     // written by the stream thread only
    std::atomic<bool> hasUntaken{false};  // written under mutex: renderingFrame is not taken yet
    std::atomic<quint64> takenWaiting{0}; // written by the GUI thread only: taken, not yet told
    std::atomic<quint64> catchUps{0};
    std::atomic<bool> catchingUp{false};
};

#endif // VIDEOBUFFER_H
