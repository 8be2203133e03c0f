#include "video/decoder.h"

#include "video/videobuffer.h"
#include "video/videolog.h"

#include <QThread>

#include <algorithm>
#include <chrono>

#include <sched.h>

namespace {
int64_t steadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The cores this process may run on (taskset, cgroups' cpusets), which QThread does not ask.
int usableCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) == 0) {
        return CPU_COUNT(&cores);
    }
    return QThread::idealThreadCount();
}
} // namespace

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

Decoder::Decoder(VideoBuffer *frameBuffer, QObject *parent)
    : QObject(parent)
    , buffer(frameBuffer)
    , now(steadyUs)
{ }

void Decoder::setClock(std::function<int64_t()> clock)
{
    now = std::move(clock);
}

Decoder::~Decoder()
{
    close();
}

bool Decoder::open(const AVCodec *codec)
{
    refusedInRun = 0;
    dropInDecoder();
    catchUp.reset();
    heldPictures = 0;
    codecContext = avcodec_alloc_context3(codec);
    if (!codecContext) {
        qCCritical(lcVideo, "Could not allocate decoder context");
        return false;
    }
    // Slices of one picture are decoded side by side (units that encode with several
    // slices per picture, as x264's low-latency mode does, get their pictures sooner).
    // Never frame threads: they hold back one picture per thread.
    codecContext->thread_type = FF_THREAD_SLICE;
    codecContext->thread_count = qBound(1, usableCores(), maxSliceThreads);
    // A picture size comes from the unit: without a bound, a stream that declares a huge
    // picture makes the decoder allocate it (and its reference pictures).
    codecContext->max_pixels = maxPicturePixels;
    if (avcodec_open2(codecContext, codec, nullptr) < 0) {
        qCCritical(lcVideo, "Could not open H.264 codec");
        return false;
    }
    isCodecOpen = true;
    return true;
}

void Decoder::flush()
{
    if (isCodecOpen) {
        avcodec_flush_buffers(codecContext);
        dropInDecoder();
    }
    refusedInRun = 0;
}

void Decoder::close()
{
    if (!codecContext) {
        return;
    }
    if (isCodecOpen) {
        avcodec_close(codecContext);
        isCodecOpen = false;
    }
    dropInDecoder();
    avcodec_free_context(&codecContext);
}

bool Decoder::push(const AVPacket *packet)
{
    if (!codecContext || !buffer) {
        return false;
    }
    buffer->countReceived();
    // When the packet came: its decoding is not part of its lateness.
    const int64_t arrivalUs = now();
    AVFrame *frame = buffer->decodingFrame();
    int result = avcodec_send_packet(codecContext, packet);
    if (result < 0) {
        char errorText[255] = {0};
        av_strerror(result, errorText, sizeof(errorText) - 1);
        refused(QStringLiteral("Could not send video packet: %1").arg(QString::fromUtf8(errorText)));
        return true;
    }
    if (!frame) {
        accepted();
        // Nowhere to decode into: nothing will come of it.
        buffer->countDropped();
        return true;
    }
    inDecoder.push_back(packet->pts);
    // One picture per packet: the device sends whole pictures and the decoder has no
    // reordering delay for them, so draining in a loop would only add waiting.
    result = avcodec_receive_frame(codecContext, frame);
    if (result == 0) {
        accepted();
        pictureCameOut(frame->pts);
        // The picture's own PTS: with reordering it is not the packet's.
        pushFrame(frame->pts != AV_NOPTS_VALUE ? frame->pts : packet->pts, arrivalUs);
    } else if (result == AVERROR(EAGAIN)) {
        accepted();
    } else {
        inDecoder.pop_back();
        refused(QStringLiteral("Could not receive video frame: %1").arg(result));
    }
    // What the decoder keeps back after a push is at most its reordering delay: the older
    // pictures beyond it were discarded.
    const size_t delay = static_cast<size_t>(qMax(0, codecContext->has_b_frames));
    while (inDecoder.size() > delay) {
        inDecoder.pop_front();
        buffer->countDropped();
    }
    return true;
}

void Decoder::pictureCameOut(int64_t ptsUs)
{
    // Pictures come out in presentation order: the ones before this picture that have not
    // come out never will. A PTS that none has (none at all, a unit that repeats or resets
    // its PTS) takes the oldest one's place; a picture beyond those pushed (a packet that held
    // two) is counted received when it is offered.
    auto own = std::find(inDecoder.begin(), inDecoder.end(), ptsUs);
    if (ptsUs == AV_NOPTS_VALUE || own == inDecoder.end()) {
        if (!inDecoder.empty()) {
            inDecoder.pop_front();
        }
        return;
    }
    inDecoder.erase(own);
    quint64 settled = 0;
    for (auto at = inDecoder.begin(); at != inDecoder.end();) {
        if (*at < ptsUs) {
            at = inDecoder.erase(at);
            ++settled;
        } else {
            ++at;
        }
    }
    if (settled > 0) {
        buffer->countDropped(settled);
    }
}

void Decoder::dropInDecoder()
{
    if (buffer && !inDecoder.empty()) {
        buffer->countDropped(inDecoder.size());
    }
    inDecoder.clear();
}

void Decoder::refused(const QString &reason)
{
    buffer->countRejected();
    // A unit that sends a run of bad packets would otherwise fill the log with one line each.
    if (refusedInRun++ == 0) {
        qCCritical(lcVideo).noquote() << reason;
    }
}

void Decoder::accepted()
{
    if (refusedInRun > 0) {
        qCInfo(lcVideo).noquote() << QStringLiteral("Decoding resumed after %1 refused packets").arg(refusedInRun);
        refusedInRun = 0;
    }
}

void Decoder::interrupt()
{
    if (buffer) {
        buffer->interrupt();
    }
}

void Decoder::streamDrained()
{
    if (catchUp.drained() != CatchUpDetector::Ended) {
        return;
    }
    qCInfo(lcVideo).noquote() << QStringLiteral("Caught up: %1 pictures decoded without being shown; nothing more "
                                                "waiting")
                                     .arg(heldPictures);
    buffer->setCatchingUp(false);
    if (buffer->announceHeld()) {
        emit onNewFrame();
    }
}

void Decoder::pushFrame(int64_t ptsUs, int64_t arrivalUs)
{
    const CatchUpDetector::Change change = catchUp.picture(ptsUs, arrivalUs);
    if (change == CatchUpDetector::Began) {
        qCInfo(lcVideo, "Pictures arrive faster than their pace after a delay: catching up");
        heldPictures = 0;
    } else if (change == CatchUpDetector::Ended) {
        qCInfo(lcVideo).noquote()
            << QStringLiteral("Caught up: %1 pictures decoded without being shown").arg(heldPictures);
    }
    buffer->setCatchingUp(catchUp.isCatchingUp());
    const bool hold = catchUp.isCatchingUp() && change != CatchUpDetector::Began && !buffer->rendersEveryFrame();
    heldPictures += hold;
    bool previousFrameSkipped = true;
    // Not announced when an announcement is on its way: the GUI thread takes this newer
    // picture when it handles that one.
    if (buffer->offerDecodedFrame(previousFrameSkipped, hold)) {
        emit onNewFrame();
    }
}
