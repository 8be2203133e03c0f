#include "video/videobuffer.h"

extern "C" {
#include <libavutil/frame.h>
}

VideoBuffer::~VideoBuffer()
{
    deInit();
}

bool VideoBuffer::init(bool renderEveryFrame)
{
    this->renderEveryFrame = renderEveryFrame;
    decodingFrameStore = av_frame_alloc();
    renderingFrame = av_frame_alloc();
    if (!decodingFrameStore || !renderingFrame) {
        deInit();
        return false;
    }
    renderingFrameConsumed = true;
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

void VideoBuffer::offerDecodedFrame(bool &previousFrameSkipped)
{
    QMutexLocker locker(&mutex);
    if (renderEveryFrame) {
        while (!renderingFrameConsumed && !interrupted) {
            consumedCondition.wait(&mutex);
        }
    }
    AVFrame *decoded = decodingFrameStore;
    decodingFrameStore = renderingFrame;
    renderingFrame = decoded;
    previousFrameSkipped = !renderingFrameConsumed;
    renderingFrameConsumed = false;
}

AVFrame *VideoBuffer::consumeRenderedFrame()
{
    renderingFrameConsumed = true;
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
