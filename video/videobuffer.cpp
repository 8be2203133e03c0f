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
        deInit();
        return false;
    }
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
            consumedCondition.wait(&mutex);
        }
    }
    AVFrame *newest = decodingFrameStore;
    decodingFrameStore = renderingFrame;
    renderingFrame = newest;
    previousFrameSkipped = !renderingFrameConsumed;
    renderingFrameConsumed = false;
    decoded.fetch_add(1, std::memory_order_relaxed);
    if (previousFrameSkipped) {
        skipped.fetch_add(1, std::memory_order_relaxed);
    }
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
        catchUps.fetch_add(1, std::memory_order_relaxed);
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
    now.catchUps = catchUps.load(std::memory_order_relaxed);
    now.catchingUp = catchingUp.load(std::memory_order_relaxed);
    return now;
}

AVFrame *VideoBuffer::consumeRenderedFrame()
{
    renderingFrameConsumed = true;
    isAnnounced = false;
    if (renderEveryFrame) {
        consumedCondition.wakeOne();
    }
    return renderingFrame;
}

void VideoBuffer::interrupt()
{
    if (!renderEveryFrame) {
        return;
    }
    QMutexLocker locker(&mutex);
    interrupted = true;
    consumedCondition.wakeOne();
}
