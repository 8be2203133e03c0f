#ifndef VIDEOBUFFER_H
#define VIDEOBUFFER_H

#include <QMutex>
#include <QWaitCondition>

struct AVFrame;

// Two frames shared by the stream thread (writer) and the GUI thread (reader).
// In the dropping mode the writer never waits: a picture that the GUI thread had no
// time to take is replaced by the newer one. In the waiting mode (renderEveryFrame)
// the writer waits until the previous picture has been taken or interrupt() is called.
class VideoBuffer
{
public:
    VideoBuffer() = default;
    virtual ~VideoBuffer();

    // Allocates both frames; false (and no frames) if either allocation fails.
    bool init(bool renderEveryFrame = false);
    void deInit();

    void lock();
    void unlock();

    // Stream thread only, without the lock: the frame the decoder writes into next.
    AVFrame *decodingFrame();
    // Stream thread: makes the decoded picture the rendering frame. previousFrameSkipped
    // tells whether the replaced picture had never been taken by the GUI thread.
    void offerDecodedFrame(bool &previousFrameSkipped);
    // GUI thread, between lock() and unlock(): the newest picture.
    AVFrame *consumeRenderedFrame();
    // Releases a stream thread waiting in offerDecodedFrame, for good (waiting mode only).
    void interrupt();

private:
    AVFrame *decodingFrameStore = nullptr; // written by the decoder outside the lock
    AVFrame *renderingFrame = nullptr;     // guarded by mutex, contents too
    QMutex mutex;
    bool renderingFrameConsumed = true; // guarded by mutex
    bool renderEveryFrame = false;      // fixed at init
    QWaitCondition consumedCondition;
    bool interrupted = false; // guarded by mutex; once set stays set
};

#endif // VIDEOBUFFER_H
