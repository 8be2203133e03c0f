/*
 * Wraps libavcodec's libx264 encoder so that one picture goes in and one coded packet comes out,
 * with the parameter sets kept out of the packets. After a successful open(), a caller draws into
 * the frame from nextFrame() and then calls encode(), which sends that same frame. A failed open()
 * releases everything, so a non-null context means the frame and packet exist too.
 */
#include "h264encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace {
QString ffmpegError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof(text));
    return QString::fromUtf8(text);
}
}

H264Encoder::~H264Encoder()
{
    close();
}

bool H264Encoder::open(const QSize &size, int fps, int bitRate, const QString &preset, int keyIntervalMs)
{
    close();
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        lastError = QStringLiteral("libx264 encoder not found");
        return false;
    }
    context = avcodec_alloc_context3(codec);
    pictureFrame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!context || !pictureFrame || !packet) {
        lastError = QStringLiteral("out of memory");
        close();
        return false;
    }
    context->width = size.width();
    context->height = size.height();
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // Ticks are microseconds, so the pts given to encode() counts in them.
    context->time_base = AVRational{1, 1000000};
    context->framerate = AVRational{fps, 1};
    context->bit_rate = bitRate;
    // Both ends of x264's interval are the same, and scene cuts (which would add key
    // pictures when the picture changes much) are off: key pictures come exactly this often.
    context->gop_size = static_cast<int>(qBound<qint64>(1, static_cast<qint64>(fps) * keyIntervalMs / 1000, 1 << 20));
    // For example, 30 fps and 10000 ms give 30 * 10000 / 1000 = 300 pictures; a result of 0 is
    // raised to 1.
    context->keyint_min = context->gop_size;
    context->max_b_frames = 0;
    context->thread_count = 0;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(context->priv_data, "preset", preset.toUtf8().constData(), 0);
    // Turns off look-ahead and frame threading, which would hold pictures back; encode() needs a
    // packet right after each frame.
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(context->priv_data, "sc_threshold", 0, 0);
    const int result = avcodec_open2(context, codec, nullptr);
    if (result < 0) {
        lastError = ffmpegError(result);
        close();
        return false;
    }
    // av_frame_get_buffer() works out the plane sizes from these three fields, so they come first.
    pictureFrame->format = AV_PIX_FMT_YUV420P;
    pictureFrame->width = size.width();
    pictureFrame->height = size.height();
    if (av_frame_get_buffer(pictureFrame, 0) < 0) {
        lastError = QStringLiteral("could not allocate the picture");
        close();
        return false;
    }
    return true;
}

void H264Encoder::close()
{
    // Each call accepts null and resets its pointer, so closing twice or after a half-finished
    // open() is harmless. lastError survives for errorText().
    avcodec_free_context(&context);
    av_frame_free(&pictureFrame);
    av_packet_free(&packet);
}

QByteArray H264Encoder::configData() const
{
    if (!context || !context->extradata) {
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char *>(context->extradata), context->extradata_size);
}

AVFrame *H264Encoder::nextFrame()
{
    // The encoder may still hold the previous buffer by reference.
    if (!pictureFrame || av_frame_make_writable(pictureFrame) < 0) {
        return nullptr;
    }
    return pictureFrame;
}

QByteArray H264Encoder::encode(int64_t pts)
{
    if (!context) {
        return QByteArray();
    }
    pictureFrame->pts = pts;
    int result = avcodec_send_frame(context, pictureFrame);
    if (result < 0) {
        lastError = ffmpegError(result);
        return QByteArray();
    }
    // "No packet yet" (EAGAIN) also counts as failure here.
    result = avcodec_receive_packet(context, packet);
    if (result < 0) {
        lastError = ffmpegError(result);
        return QByteArray();
    }
    // Copies the bytes, since the unref below releases the packet's buffer.
    QByteArray data(reinterpret_cast<const char *>(packet->data), packet->size);
    av_packet_unref(packet);
    return data;
}
