/*
 * Passes decoded pictures from the stream thread to the GUI thread through two frames that trade
 * places, and keeps the count of what became of each picture. The decoder fills one frame without
 * the lock; an offer swaps the two pointers under the mutex, and the GUI thread takes the other
 * frame while it holds the same mutex. Two flags under that mutex, consumed and announced, decide
 * whether an offer waits, replaces a picture or asks for a new announcement. The counters are
 * relaxed atomics: they carry numbers between threads but order no frame data.
 */
#include "video/videobuffer.h"

extern "C" {
#include <libavutil/frame.h>
}

VideoBuffer::~VideoBuffer()
{
    deInit();
}

bool VideoBuffer::init(bool everyFrame)
{
    renderEveryFrame = everyFrame;
    decodingFrameStore = av_frame_alloc();
    renderingFrame = av_frame_alloc();
    if (!decodingFrameStore || !renderingFrame) {
        // Frees whichever of the two was allocated; av_frame_free accepts null and resets the
        // pointer, so the destructor may run deInit() again.
        deInit();
        return false;
    }
    // A picture the GUI thread never took is replaced by nothing.
    if (hasUntaken.exchange(false, std::memory_order_relaxed)) {
        // The counters live on across init(), so the lost picture moves from pending to skipped
        // and the sums still hold.
        skipped.fetch_add(1, std::memory_order_relaxed);
    }
    // Starts as taken, so the first offer neither waits nor reports a skipped picture.
    renderingFrameConsumed = true;
    isAnnounced = false;
    catchingUp.store(false, std::memory_order_relaxed);
    return true;
}

void VideoBuffer::deInit()
{
    av_frame_free(&decodingFrameStore);
    av_frame_free(&renderingFrame);
}

void VideoBuffer::lock()
{
    mutex.lock();
}

void VideoBuffer::unlock()
{
    mutex.unlock();
}

AVFrame *VideoBuffer::decodingFrame()
{
    return decodingFrameStore;
}

bool VideoBuffer::offerDecodedFrame(bool &previousFrameSkipped, bool hold)
{
    QMutexLocker locker(&mutex);
    if (renderEveryFrame) {
        while (!renderingFrameConsumed && !interrupted) {
            // The wait releases the mutex, which lets the GUI thread take the picture. After
            // interrupt() the loop ends at once, and an untaken picture is then replaced and
            // counted as skipped.
            consumedCondition.wait(&mutex);
        }
    }
    AVFrame *newest = decodingFrameStore;
    decodingFrameStore = renderingFrame;
    renderingFrame = newest;
    // Must be read before the next line clears the flag for the new picture.
    previousFrameSkipped = !renderingFrameConsumed;
    renderingFrameConsumed = false;
    leftDecoder();
    decoded.fetch_add(1, std::memory_order_relaxed);
    if (previousFrameSkipped) {
        skipped.fetch_add(1, std::memory_order_relaxed);
    }
    hasUntaken.store(true, std::memory_order_relaxed);
    // With A announced but not taken, offering B skips A and returns false: the announcement
    // already on its way brings B.
    if (hold || isAnnounced) {
        return false;
    }
    isAnnounced = true;
    return true;
}

bool VideoBuffer::announceHeld()
{
    QMutexLocker locker(&mutex);
    if (renderingFrameConsumed || isAnnounced) {
        return false;
    }
    isAnnounced = true;
    return true;
}

void VideoBuffer::setCatchingUp(bool on)
{
    // The GUI thread reads it after taking the lock that the next offer takes after this.
    if (catchingUp.exchange(on, std::memory_order_relaxed) != on && on) {
        // Counts only the change from off to on; repeated calls with true add nothing.
        catchUps.fetch_add(1, std::memory_order_relaxed);
    }
}

void VideoBuffer::countReceived()
{
    decoding.fetch_add(1, std::memory_order_relaxed);
    received.fetch_add(1, std::memory_order_relaxed);
}

void VideoBuffer::countRejected()
{
    leftDecoder();
    rejected.fetch_add(1, std::memory_order_relaxed);
}

void VideoBuffer::countDropped(quint64 pictures)
{
    // One at a time, since leftDecoder() stops at zero and counts the rest as received: with 1
    // decoding, dropping 3 leaves decoding 0 and adds 2 to received.
    for (quint64 i = 0; i < pictures; ++i) {
        leftDecoder();
    }
    dropped.fetch_add(pictures, std::memory_order_relaxed);
}

void VideoBuffer::leftDecoder()
{
    // Only the stream thread writes it.
    const quint64 inDecoder = decoding.load(std::memory_order_relaxed);
    if (inDecoder > 0) {
        decoding.store(inDecoder - 1, std::memory_order_relaxed);
    } else {
        received.fetch_add(1, std::memory_order_relaxed);
    }
}

bool VideoBuffer::resolveTaken()
{
    // Only the GUI thread writes it.
    const quint64 waiting = takenWaiting.load(std::memory_order_relaxed);
    if (waiting == 0) {
        return false;
    }
    takenWaiting.store(waiting - 1, std::memory_order_relaxed);
    return true;
}

void VideoBuffer::countShown()
{
    if (resolveTaken()) {
        shown.fetch_add(1, std::memory_order_relaxed);
    }
}

void VideoBuffer::countSkipped()
{
    if (resolveTaken()) {
        skipped.fetch_add(1, std::memory_order_relaxed);
    }
}

VideoStats VideoBuffer::stats() const
{
    VideoStats now;
    now.received = received.load(std::memory_order_relaxed);
    now.decoded = decoded.load(std::memory_order_relaxed);
    now.shown = shown.load(std::memory_order_relaxed);
    now.skipped = skipped.load(std::memory_order_relaxed);
    now.rejected = rejected.load(std::memory_order_relaxed);
    now.dropped = dropped.load(std::memory_order_relaxed);
    now.decoding = decoding.load(std::memory_order_relaxed);
    now.pending = (hasUntaken.load(std::memory_order_relaxed) ? 1 : 0) + takenWaiting.load(std::memory_order_relaxed);
    now.catchUps = catchUps.load(std::memory_order_relaxed);
    now.catchingUp = catchingUp.load(std::memory_order_relaxed);
    return now;
}

AVFrame *VideoBuffer::consumeRenderedFrame()
{
    // Taking the same picture again returns the same frame but must not count it twice.
    if (!renderingFrameConsumed) {
        takenWaiting.fetch_add(1, std::memory_order_relaxed);
        hasUntaken.store(false, std::memory_order_relaxed);
    }
    renderingFrameConsumed = true;
    isAnnounced = false;
    if (renderEveryFrame) {
        // The woken writer needs the mutex to go on, so it cannot swap the frames until the
        // caller's Locker is gone.
        consumedCondition.wakeOne();
    }
    return renderingFrame;
}

const AVFrame *VideoBuffer::peekRenderedFrame() const
{
    return renderingFrame;
}

void VideoBuffer::interrupt()
{
    if (!renderEveryFrame) {
        return;
    }
    QMutexLocker locker(&mutex);
    // Set under the mutex, so it cannot fall between the writer's check and its wait, where the
    // wake-up would be lost.
    interrupted = true;
    consumedCondition.wakeOne();
}
