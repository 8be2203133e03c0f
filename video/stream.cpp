#include "video/stream.h"

#include "video/decoder.h"
#include "video/recorder.h"
#include "video/videoframing.h"
#include "video/videolog.h"
#include "video/videosocket.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

Stream::Stream(QObject *parent)
    : QThread(parent)
{ }

Stream::~Stream()
{
    stopStreaming();
}

void Stream::setVideoSocket(VideoSocket *socket)
{
    videoSocket = socket;
}

void Stream::setDecoder(Decoder *videoDecoder)
{
    decoder = videoDecoder;
}

void Stream::setRecorder(Recorder *videoRecorder)
{
    recorder = videoRecorder;
}

bool Stream::startStreaming()
{
    if (videoSocket.isNull()) {
        return false;
    }
    readEnd = videoSocket->startReading();
    endToShutDown = readEnd;
    start(QThread::InheritPriority);
    return true;
}

void Stream::stopStreaming()
{
    // Only a running thread is woken: once it has ended, its owner may already have deleted
    // the decoder and the frame buffer (a Device's children go after its own teardown).
    if (isRunning()) {
        if (const std::shared_ptr<VideoSocket::ReadEnd> end = endToShutDown.lock()) {
            end->shutdown();
        }
        if (decoder) {
            decoder->interrupt();
        }
    }
    wait();
}

void Stream::run()
{
    codecContext = nullptr;
    parser = nullptr;
    hasPending = false;
    configDropped = false;

    codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    recorderWaitsForKey = false;
    recordingStartPts = 0;
    endCause.clear();
    const QString cannotShow = QStringLiteral("The video stream could not be shown: ");
    if (!codec) {
        qCCritical(lcVideo, "H.264 decoder not found");
        setEndCause(cannotShow + QStringLiteral("FFmpeg has no H.264 decoder"));
    } else if (!(codecContext = avcodec_alloc_context3(codec))) {
        qCCritical(lcVideo, "Could not allocate codec context");
        setEndCause(cannotShow + QStringLiteral("out of memory"));
    } else if (decoder && !decoder->open(codec)) {
        qCCritical(lcVideo, "Could not open m_decoder");
        setEndCause(cannotShow + QStringLiteral("the H.264 decoder could not be opened"));
    } else if (!(parser = av_parser_init(AV_CODEC_ID_H264))) {
        qCCritical(lcVideo, "Could not initialize parser");
        setEndCause(cannotShow + QStringLiteral("the H.264 parser could not be opened"));
    } else if (!(pending = av_packet_alloc()) || !(lastConfig = av_packet_alloc()) ||
               !(groupConfig = av_packet_alloc())) {
        qCCritical(lcVideo, "Could not create packet");
        setEndCause(cannotShow + QStringLiteral("out of memory"));
    } else {
        // A recording that cannot begin ends only the recording (the recorder tells why);
        // the mirroring goes on.
        if (recorder && !recorder->open(codec)) {
            qCCritical(lcVideo, "Could not open recorder");
        } else if (recorder && !recorder->startRecorder()) {
            qCCritical(lcVideo, "Could not start recorder");
        }
        // The device sends whole pictures; telling the parser so saves one picture of latency.
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;

        AVPacket *packet = av_packet_alloc();
        if (!packet) {
            qCCritical(lcVideo, "Could not allocate packet");
            setEndCause(cannotShow + QStringLiteral("out of memory"));
        }
        while (packet && recvPacket(packet)) {
            takePendingRecording();
            const bool ok = pushPacket(packet);
            av_packet_unref(packet);
            if (!ok) {
                break;
            }
            // A backlog held back for its newest picture is through once nothing more comes
            // for a moment; without this a still screen would keep that picture held. The
            // moment spans the gaps of a backlog that comes in bursts.
            if (decoder && decoder->isCatchingUp() && !readEnd->waitForBytes(drainedAfterMs)) {
                decoder->streamDrained();
            }
        }
        av_packet_free(&packet);
        qCDebug(lcVideo, "End of frames");
        if (hasPending) {
            av_packet_unref(pending);
            hasPending = false;
        }
    }

    // One tidy-up for every way out above. The recorder writes what it still holds
    // before its file is finished.
    if (recorder) {
        recorder->finish();
    }
    av_packet_free(&pending);
    av_packet_free(&lastConfig);
    clearGroup();
    av_packet_free(&groupConfig);
    if (parser) {
        av_parser_close(parser);
        parser = nullptr;
    }
    if (decoder) {
        decoder->close();
    }
    avcodec_free_context(&codecContext);
    // The connection's descriptor closes once the socket has let go of it as well.
    readEnd.reset();
    emit onStreamStop(endCause);
}

void Stream::setEndCause(const QString &cause)
{
    if (endCause.isEmpty()) {
        endCause = cause;
    }
}

namespace {
// The connection's reading end as the framing's source of blocking reads.
class ReadEndSource : public VideoFraming::Source
{
public:
    explicit ReadEndSource(VideoSocket::ReadEnd &end)
        : readEnd(end)
    { }
    qint32 read(char *buffer, qint32 size) override { return readEnd.recvBlocking(buffer, size); }
    bool endedInsideRead() const override { return readEnd.endedInsideRead(); }
    bool wasShutDown() const override { return readEnd.wasShutDown(); }
    QString errorText() const override { return readEnd.errorText(); }

private:
    VideoSocket::ReadEnd &readEnd;
};
} // namespace

bool Stream::recvPacket(AVPacket *packet)
{
    if (!readEnd) {
        return false;
    }
    ReadEndSource source(*readEnd);
    VideoFraming::Header header;
    const VideoFraming::Status status = VideoFraming::readRecord(source, packet, &header);
    if (const char *reason = VideoFraming::describe(status)) {
        qCCritical(lcVideo, "%s", reason);
    }
    // An end from this side (Device stopping the connection) is nobody's fault to tell.
    if (status != VideoFraming::Status::Record && !(status == VideoFraming::Status::Closed && source.wasShutDown())) {
        setEndCause(VideoFraming::endCause(status, header, source.errorText()));
    }
    return status == VideoFraming::Status::Record;
}

bool Stream::pushPacket(AVPacket *packet)
{
    if (packet->size == 0) {
        // Nothing to decode or record; a decoder would take it for the end of the stream.
        return true;
    }
    const bool isConfig = packet->pts == AV_NOPTS_VALUE;
    if (isConfig && hasPending && pending->size + static_cast<qint64>(packet->size) > maxPendingConfig) {
        if (!configDropped) {
            qCWarning(lcVideo, "Config data without a picture above 1 MiB: older config data dropped");
            configDropped = true;
        }
        hasPending = false;
        av_packet_unref(pending);
    }
    if (isConfig && packet->size > maxPendingConfig) {
        // Not even kept alone; the recorder still gets it as it came.
        return processConfigPacket(packet);
    }
    if (hasPending || isConfig) {
        int offset = 0;
        if (hasPending) {
            offset = pending->size;
            if (av_grow_packet(pending, packet->size) != 0) {
                qCCritical(lcVideo, "Could not grow packet");
                setEndCause(QStringLiteral("The video stream from the glasses ended: there was not enough memory for a "
                                           "picture"));
                return false;
            }
        } else {
            if (av_new_packet(pending, packet->size) != 0) {
                qCCritical(lcVideo, "Could not create packet");
                setEndCause(QStringLiteral("The video stream from the glasses ended: there was not enough memory for a "
                                           "picture"));
                return false;
            }
            hasPending = true;
        }
        std::memcpy(pending->data + offset, packet->data, static_cast<size_t>(packet->size));
        if (!isConfig) {
            pending->pts = packet->pts;
            pending->dts = packet->dts;
            pending->flags = packet->flags;
            packet = pending;
        }
    }

    if (isConfig) {
        // Stays in pending for the next picture; it cannot be decoded by itself.
        return processConfigPacket(packet);
    }

    configDropped = false;
    const bool ok = parsePacket(packet);
    if (hasPending) {
        hasPending = false;
        av_packet_unref(pending);
    }
    return ok;
}

// A recorder that failed refuses packets and has told why; it is fed no more, and the
// stream goes on.
bool Stream::processConfigPacket(AVPacket *packet)
{
    if (lastConfig) {
        av_packet_unref(lastConfig);
        if (av_packet_ref(lastConfig, packet) != 0) {
            av_packet_unref(lastConfig);
        }
    }
    if (recorder && !recorder->hasFailed() && !recorder->push(packet)) {
        qCCritical(lcVideo, "Could not send config packet to recorder");
    }
    return true;
}

bool Stream::parsePacket(AVPacket *packet)
{
    VideoFraming::markKeyFrame(parser, codecContext, packet);
    if (!processFrame(packet)) {
        qCCritical(lcVideo, "Could not process frame");
        setEndCause(QStringLiteral("The video stream from the glasses ended: its pictures could not be decoded"));
        return false;
    }
    return true;
}

bool Stream::processFrame(AVPacket *packet)
{
    if (decoder && !decoder->push(packet)) {
        return false;
    }
    keepInGroup(packet);
    if (recorder && recorderWaitsForKey && (packet->flags & AV_PKT_FLAG_KEY)) {
        recorderWaitsForKey = false;
        recordingStartPts = packet->pts;
    }
    if (recorder && !recorderWaitsForKey) {
        recordPicture(packet);
    }
    return true;
}

// A recorder that failed refuses packets and has told why; it is fed no more.
void Stream::recordPicture(AVPacket *packet)
{
    if (recorder->hasFailed()) {
        return;
    }
    // Pictures come in presentation order (no B pictures): decoding time = presentation time.
    const int64_t pts = packet->pts;
    const int64_t dts = packet->dts;
    packet->pts -= recordingStartPts;
    packet->dts = packet->pts;
    if (!recorder->push(packet)) {
        qCCritical(lcVideo, "Could not send packet to recorder");
    }
    packet->pts = pts;
    packet->dts = dts;
}

void Stream::keepInGroup(const AVPacket *packet)
{
    if (packet->flags & AV_PKT_FLAG_KEY) {
        clearGroup();
        // The key picture carries its parameter sets in front when they came just before it;
        // the recording's extradata is the config packet they came in.
        if (!lastConfig || lastConfig->size == 0 || av_packet_ref(groupConfig, lastConfig) != 0) {
            return;
        }
        hasGroup = true;
        groupStartPts = packet->pts;
    } else if (!hasGroup) {
        return;
    }
    // What the packet keeps alive: its whole data buffer (shared with nobody once the stream
    // lets go of it) and the packet itself.
    const qint64 cost = static_cast<qint64>(packet->buf ? packet->buf->size : static_cast<size_t>(packet->size)) +
        static_cast<qint64>(sizeof(AVPacket));
    if (packet->pts - groupStartPts > maxGroupDurationUs || groupBytes + cost > maxGroupBytes) {
        qCWarning(lcVideo,
                  "More than 30 s or 64 MiB of pictures since the last key picture: a recording "
                  "started now begins at the next key picture");
        clearGroup();
        return;
    }
    AVPacket *kept = av_packet_alloc();
    if (!kept || av_packet_ref(kept, packet) != 0) {
        // Without this picture the group would not decode: none until the next key picture.
        av_packet_free(&kept);
        clearGroup();
        return;
    }
    group.append(kept);
    groupBytes += cost;
}

void Stream::clearGroup()
{
    for (AVPacket *kept : qAsConst(group)) {
        AVPacket *owned = kept;
        av_packet_free(&owned);
    }
    group.clear();
    groupBytes = 0;
    hasGroup = false;
    if (groupConfig) {
        av_packet_unref(groupConfig);
    }
}

void Stream::startRecording(Recorder *next)
{
    if (!isRunning()) {
        setRecorder(next);
        return;
    }
    QMutexLocker locker(&pendingMutex);
    pendingRecorder = next;
}

bool Stream::cancelPendingRecording(Recorder *next)
{
    QMutexLocker locker(&pendingMutex);
    if (!next || pendingRecorder != next) {
        return false;
    }
    pendingRecorder = nullptr;
    return true;
}

void Stream::takePendingRecording()
{
    Recorder *next = nullptr;
    {
        QMutexLocker locker(&pendingMutex);
        next = pendingRecorder;
        pendingRecorder = nullptr;
    }
    if (!next) {
        return;
    }
    recorder = next;
    recorderWaitsForKey = true;
    recordingStartPts = 0;
    const bool fromGroup = hasGroup && !group.isEmpty();
    // The file declares the size of the pictures it begins with, which after a rotation is
    // no longer the one the unit reported at the connection's start.
    if (parser && parser->width > 0 && parser->height > 0) {
        recorder->setFrameSize(QSize(parser->width, parser->height));
    }
    // As at the start: a recording that cannot begin ends only the recording.
    if (!recorder->open(codec)) {
        qCCritical(lcVideo, "Could not open recorder");
        return;
    }
    if (!recorder->startRecorder()) {
        qCCritical(lcVideo, "Could not start recorder");
        return;
    }
    AVPacket *config = fromGroup ? groupConfig : lastConfig;
    if (config && config->size > 0 && !recorder->push(config)) {
        qCCritical(lcVideo, "Could not send config packet to recorder");
        return;
    }
    if (!fromGroup) {
        return; // from the next key picture on
    }
    // From the last key picture on, with times counted from it.
    recorderWaitsForKey = false;
    recordingStartPts = groupStartPts;
    for (AVPacket *kept : qAsConst(group)) {
        recordPicture(kept);
    }
}
