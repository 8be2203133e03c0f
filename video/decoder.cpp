#include "video/decoder.h"

#include "video/videobuffer.h"
#include "video/videolog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

Decoder::Decoder(VideoBuffer *buffer, QObject *parent)
    : QObject(parent)
    , buffer(buffer)
{
}

Decoder::~Decoder()
{
    close();
}

bool Decoder::open(const AVCodec *codec)
{
    codecContext = avcodec_alloc_context3(codec);
    if (!codecContext) {
        qCCritical(lcVideo, "Could not allocate decoder context");
        return false;
    }
    if (avcodec_open2(codecContext, codec, nullptr) < 0) {
        qCCritical(lcVideo, "Could not open H.264 codec");
        return false;
    }
    isCodecOpen = true;
    return true;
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
    avcodec_free_context(&codecContext);
}

bool Decoder::push(const AVPacket *packet)
{
    if (!codecContext || !buffer) {
        return false;
    }
    AVFrame *frame = buffer->decodingFrame();
    int result = avcodec_send_packet(codecContext, packet);
    if (result < 0) {
        char errorText[255] = {0};
        av_strerror(result, errorText, sizeof(errorText) - 1);
        qCCritical(lcVideo).noquote() << QStringLiteral("Could not send video packet: %1").arg(QString::fromUtf8(errorText));
        return false;
    }
    if (!frame) {
        return true;
    }
    // One picture per packet: the device sends whole pictures and the decoder has no
    // reordering delay for them, so draining in a loop would only add waiting.
    result = avcodec_receive_frame(codecContext, frame);
    if (result == 0) {
        pushFrame();
        return true;
    }
    if (result == AVERROR(EAGAIN)) {
        return true;
    }
    qCCritical(lcVideo).noquote() << QStringLiteral("Could not receive video frame: %1").arg(result);
    return false;
}

void Decoder::interrupt()
{
    if (buffer) {
        buffer->interrupt();
    }
}

void Decoder::pushFrame()
{
    bool previousFrameSkipped = true;
    buffer->offerDecodedFrame(previousFrameSkipped);
    if (previousFrameSkipped) {
        // The GUI thread has not handled the previous signal yet; it will take this picture.
        return;
    }
    emit onNewFrame();
}
