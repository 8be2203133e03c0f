#include "video/recorder.h"

#include "video/videolog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {
// The device's timestamps are microseconds.
constexpr AVRational deviceTimeBase{1, 1000000};
// The last packet has no successor to measure its duration against.
constexpr int64_t lastPacketDurationUs = 100000;

const char *muxerName(int format)
{
    switch (format) {
    case 1:
        return "mp4";
    case 2:
        return "matroska";
    default:
        return "";
    }
}

void freePacket(AVPacket *&packet)
{
    av_packet_free(&packet); // unreferences the data too; null-safe
}

QString errorText(int code)
{
    char text[255] = {0};
    av_strerror(code, text, sizeof(text) - 1);
    return QString::fromUtf8(text);
}

// Settings for a file that plays however it ends. MP4: fragmented, with an empty moov at the
// start and a fragment at every key picture or after a second at most (the unit sends a key
// picture only every few seconds), each fragment's offsets relative to itself. Matroska:
// a cluster at least every second.
AVDictionary *containerOptions(int format)
{
    AVDictionary *options = nullptr;
    if (format == 1) {
        av_dict_set(&options, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
        av_dict_set(&options, "frag_duration", "1000000", 0);
    } else if (format == 2) {
        av_dict_set(&options, "cluster_time_limit", "1000", 0);
    }
    return options;
}
} // namespace

Recorder::Recorder(const QString &path, QObject *parent)
    : QThread(parent)
    , fileName(path)
{
    if (fileName.size() >= 4) {
        // Case-sensitive on purpose: only the lower-case suffixes choose a container.
        const QString suffix = QFileInfo(fileName).suffix();
        if (suffix == QLatin1String("mp4")) {
            format = 1;
        } else if (suffix == QLatin1String("mkv")) {
            format = 2;
        }
    }
}

Recorder::~Recorder()
{
    finish();
    QMutexLocker locker(&mutex);
    dropQueue();
    locker.unlock();
    freePacket(previous);
}

void Recorder::setFrameSize(const QSize &size)
{
    declaredFrameSize = size;
}

bool Recorder::open(const AVCodec *codec)
{
    const QByteArray wanted(muxerName(format));
    const AVOutputFormat *muxer = nullptr;
    void *iterator = nullptr;
    while (const AVOutputFormat *candidate = av_muxer_iterate(&iterator)) {
        if (!wanted.isEmpty() && wanted == candidate->name) {
            muxer = candidate;
            break;
        }
    }
    if (!muxer) {
        qCCritical(lcVideo, "Could not find muxer");
        fail(QStringLiteral("the file name does not end in .mp4 or .mkv"));
        return false;
    }

    QMutexLocker contextLocker(&contextMutex);
    if (formatContext) {
        return false; // one file per recorder
    }
    // Every failure below goes through close(), as the normal end does: it frees what was
    // made; the reason given here is the one told.
    const auto failOpen = [&](const QString &why) {
        contextLocker.unlock();
        finishFile(true); // first: the file is gone before anyone hears of the failure
        fail(why);
        return false;
    };
    formatContext.reset(avformat_alloc_context());
    if (!formatContext) {
        qCCritical(lcVideo, "Could not allocate output context");
        return failOpen(errorText(AVERROR(ENOMEM)));
    }
    formatContext->oformat = muxer;
    // Each write reaches the file at once, so that a killed process loses only what the
    // muxer still holds (the fragment or cluster being built).
    formatContext->flush_packets = 1;

    const QString comment = QStringLiteral("Recorded by Teskra View ") + QCoreApplication::applicationVersion();
    av_dict_set(&formatContext->metadata, "comment", comment.toUtf8().constData(), 0);

    AVStream *stream = avformat_new_stream(formatContext.get(), codec);
    if (!stream) {
        return failOpen(errorText(AVERROR(ENOMEM)));
    }
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = codec->id;
    stream->codecpar->format = AV_PIX_FMT_YUV420P;
    stream->codecpar->width = declaredFrameSize.width();
    stream->codecpar->height = declaredFrameSize.height();

    const int result = avio_open(&formatContext->pb, fileName.toUtf8().constData(), AVIO_FLAG_WRITE);
    if (result < 0) {
        const QString text = errorText(result);
        qCCritical(lcVideo).noquote() << QStringLiteral("Failed to open output file: %1 %2").arg(text, fileName);
        return failOpen(text);
    }
    fileOpened = true;
    return true;
}

bool Recorder::startRecorder()
{
    start(QThread::InheritPriority);
    return true;
}

bool Recorder::push(const AVPacket *packet)
{
    QMutexLocker locker(&mutex);
    if (stopped) {
        // The connection may go on mirroring after the recording was stopped: take the
        // packet and drop it, so that nothing piles up and the stream is not stopped.
        return true;
    }
    if (failed) {
        return false;
    }
    AVPacket *copy = av_packet_alloc();
    if (!copy) {
        return false;
    }
    if (av_packet_ref(copy, packet) < 0) {
        av_packet_free(&copy);
        return false;
    }
    queue.append(copy);
    queueCondition.wakeOne();
    return true;
}

void Recorder::stopRecorder()
{
    QMutexLocker locker(&mutex);
    stopped = true;
    queueCondition.wakeOne();
}

void Recorder::finish()
{
    stopRecorder();
    wait();
    close();
}

void Recorder::close()
{
    finishFile(hasFailed()); // before contextMutex: the two are never held together
}

void Recorder::finishFile(bool writeFailed)
{
    QMutexLocker contextLocker(&contextMutex);
    if (!formatContext) {
        return;
    }
    QString why;
    bool complete = false; // the trailer is written: every picture is in the file
    if (writeFailed) {
        // After a failed write the muxer's state no longer matches the file; a trailer could
        // only fail again or damage it. The file is cut back below. The failure has its reason.
    } else if (!headerWritten || !pictureWritten) {
        why = QStringLiteral("nothing arrived from the unit to record");
    } else if (const int result = av_write_trailer(formatContext.get()); result < 0) {
        qCCritical(lcVideo).noquote() << QStringLiteral("Failed to write trailer to %1").arg(fileName);
        why = errorText(result);
    } else {
        complete = true;
        qCInfo(lcVideo).noquote() << QStringLiteral("success record %1").arg(fileName);
    }
    // Closing flushes what the I/O context still buffers, part of a fragment after a failure.
    formatContext.reset();
    // Cut short, the file keeps its whole fragments only: a picture is in it when one of them
    // reached it after the header.
    const bool holdsPicture = pictureWritten && (complete || wholeFileSize > headerFileSize);
    if (fileOpened && !holdsPicture) {
        // At most a header: nothing worth keeping, and an empty file would look like a
        // recording. Only a file this recorder opened is removed.
        if (QFile::remove(fileName)) {
            qCInfo(lcVideo).noquote() << QStringLiteral("%1 removed: no picture reached it").arg(fileName);
        } else {
            qCWarning(lcVideo).noquote() << QStringLiteral("Could not remove %1, which holds no picture").arg(fileName);
        }
    } else if (headerWritten && (writeFailed || !why.isEmpty())) {
        cutToLastWholeFragment();
    }
    contextLocker.unlock();
    if (!holdsPicture) {
        QMutexLocker locker(&mutex);
        nothingSaved = true;
    }

    if (!why.isEmpty()) {
        // No trailer, or no header at all: the file is not a complete recording.
        fail(why);
    }
}

void Recorder::cutToLastWholeFragment()
{
    const QFileInfo info(fileName);
    if (!info.exists() || info.size() <= wholeFileSize) {
        return;
    }
    // truncate() only shrinks the file: it works on a full disk and under a file size limit.
    if (::truncate(QFile::encodeName(fileName).constData(), static_cast<off_t>(wholeFileSize)) != 0) {
        qCWarning(lcVideo).noquote() << QStringLiteral("Could not cut %1 back to its last whole fragment: %2")
                                            .arg(fileName, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    qCInfo(lcVideo).noquote() << QStringLiteral("%1 cut back to its last whole fragment (%2 of %3 bytes)")
                                     .arg(fileName)
                                     .arg(wholeFileSize)
                                     .arg(info.size());
}

bool Recorder::hasFailed()
{
    QMutexLocker locker(&mutex);
    return failed;
}

QString Recorder::failureReason()
{
    QMutexLocker locker(&mutex);
    return reason;
}

bool Recorder::savedNothing()
{
    QMutexLocker locker(&mutex);
    return nothingSaved;
}

void Recorder::fail(const QString &why)
{
    QMutexLocker locker(&mutex);
    failed = true;
    if (!reason.isEmpty()) {
        return;
    }
    reason = why.isEmpty() ? QStringLiteral("unknown error") : why;
    const QString told = reason;
    locker.unlock();
    emit recordingFailed(told);
}

void Recorder::run()
{
    for (;;) {
        QMutexLocker locker(&mutex);
        while (!stopped && queue.isEmpty()) {
            queueCondition.wait(&mutex);
        }
        if (stopped && queue.isEmpty()) {
            // Pushes after the stop are dropped, so the last packet can be written unlocked.
            locker.unlock();
            if (previous) {
                previous->duration = lastPacketDurationUs;
                QString why;
                if (!write(previous, &why)) {
                    qCWarning(lcVideo, "Could not record last packet");
                    finishFile(true);
                    fail(why);
                }
                freePacket(previous);
            }
            return;
        }
        AVPacket *taken = queue.takeFirst();
        locker.unlock();

        AVPacket *earlier = previous;
        previous = taken;
        if (!earlier) {
            continue;
        }
        if (taken->pts != AV_NOPTS_VALUE && earlier->pts != AV_NOPTS_VALUE) {
            earlier->duration = taken->pts - earlier->pts;
        }
        QString why;
        const bool written = write(earlier, &why);
        freePacket(earlier);
        if (!written) {
            qCCritical(lcVideo, "Could not record packet");
            // The file is finished (cut back to its last whole fragment) before anyone hears
            // of the failure: whoever is told may open it at once.
            finishFile(true);
            fail(why);
            locker.relock();
            dropQueue();
            locker.unlock();
            freePacket(previous);
            return;
        }
    }
}

bool Recorder::write(AVPacket *packet, QString *why)
{
    if (!headerWritten) {
        if (packet->pts != AV_NOPTS_VALUE) {
            qCCritical(lcVideo, "The first packet is not a config packet");
            *why = QStringLiteral("the unit's stream did not begin with its codec configuration");
            return false;
        }
        // Decoders and muxers may read a few bytes past the end of extradata: pad it with zeros.
        const size_t size = static_cast<size_t>(packet->size);
        auto *extradata = static_cast<uint8_t *>(av_malloc(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!extradata) {
            qCCritical(lcVideo, "Cannot allocate extradata");
            *why = errorText(AVERROR(ENOMEM));
            return false;
        }
        if (size > 0) {
            std::memcpy(extradata, packet->data, size);
        }
        std::memset(extradata + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        AVCodecParameters *parameters = formatContext->streams[0]->codecpar;
        av_freep(&parameters->extradata);
        parameters->extradata = extradata;
        parameters->extradata_size = packet->size;
        AVDictionary *options = containerOptions(format);
        const int result = avformat_write_header(formatContext.get(), &options);
        av_dict_free(&options);
        if (result < 0) {
            qCCritical(lcVideo, "Failed to write header recorder file");
            *why = errorText(result);
            return false;
        }
        headerWritten = true;
        wholeFileSize = avio_tell(formatContext->pb);
        headerFileSize = wholeFileSize;
        return true;
    }
    if (packet->pts == AV_NOPTS_VALUE) {
        // A later config packet: its data also arrives merged in front of the next picture.
        return true;
    }
    AVStream *stream = formatContext->streams[0];
    packet->stream_index = stream->index;
    av_packet_rescale_ts(packet, deviceTimeBase, stream->time_base);
    const int result = av_write_frame(formatContext.get(), packet);
    if (result < 0) {
        *why = errorText(result);
        return false;
    }
    pictureWritten = true;
    // flush_packets: the bytes the muxer wrote have reached the file, none wait in a buffer.
    wholeFileSize = avio_tell(formatContext->pb);
    return true;
}

void Recorder::dropQueue()
{
    for (AVPacket *packet : qAsConst(queue)) {
        AVPacket *owned = packet;
        freePacket(owned);
    }
    queue.clear();
}
