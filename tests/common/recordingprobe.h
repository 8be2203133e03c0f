/*
 * Examines a recorded file in two independent ways: ffprobe runs as a child process and describes
 * the container as JSON, while the FFmpeg libraries decode the video stream into one small Picture
 * per frame. decode feeds packets to the decoder and hands the frames that come out to
 * takePicture, which keeps the size, counter, time and four colour samples, so the frame itself
 * can be reused. checkAreas compares those samples with the expected colours. The two readers
 * report failure as text in *error; checkAreas returns its text, empty for a match.
 */
#ifndef RECORDINGPROBE_H
#define RECORDINGPROBE_H

#include "../video/pictureprobe.h"
#include "testpicture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSize>
#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// Reads back a recorded file: the container as ffprobe sees it, and every picture decoded.
namespace RecordingProbe {

// ffprobe's view of the file (format, streams, packets), or an empty object with the
// reason in *error.
inline QJsonObject ffprobe(const QString &path, QString *error)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_format", "-show_streams", "-show_packets", "-of", "json", path});
    // A failed start, a run of over 30 s, a crash and a non-zero exit code all end here. The kill
    // matters for the timeout, where the process is still running.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        *error = QString("ffprobe failed: %1").arg(QString::fromUtf8(probe.readAllStandardError()));
        probe.kill();
        probe.waitForFinished(3000);
        return {};
    }
    // At log level error, text on this channel means a problem in the file, so it counts as a
    // failure even when the exit code is 0.
    const QByteArray complaints = probe.readAllStandardError().trimmed();
    if (!complaints.isEmpty()) {
        *error = QString("ffprobe complained: %1").arg(QString::fromUtf8(complaints));
        return {};
    }
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

// A metadata entry of the container, whatever the case of its key.
inline QString formatTag(const QJsonObject &probe, const QString &key)
{
    const QJsonObject tags = probe.value("format").toObject().value("tags").toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0) {
            return it.value().toString();
        }
    }
    return {};
}

struct Picture {
    QSize size;
    int number = -1; // from the counter cells
    double ptsSeconds = 0;
    TestPicture::Yuv areas[4]{}; // samples at the centres of the four flat areas
};

inline void takePicture(const AVFrame *frame, AVRational timeBase, QList<Picture> *pictures)
{
    Picture picture;
    picture.size = QSize(frame->width, frame->height);
    picture.number = PictureProbe::pictureNumber(frame);
    // Ticks times the time base give seconds: 45000 ticks of 1/90000 are 0.5. A frame without a
    // timestamp gets -1.
    picture.ptsSeconds =
        frame->best_effort_timestamp == AV_NOPTS_VALUE ? -1 : frame->best_effort_timestamp * av_q2d(timeBase);
    for (int area = 0; area < 4; ++area) {
        const QPoint p = PictureProbe::areaCentre(picture.size, area);
        picture.areas[area].y = frame->data[0][p.y() * frame->linesize[0] + p.x()];
        // The chroma planes are read at half resolution both ways: pixel (101, 50) takes its luma
        // from row 50, column 101, and its chroma from row 25, column 50. Rows are linesize bytes
        // apart, which can be more than the width.
        picture.areas[area].u = frame->data[1][(p.y() / 2) * frame->linesize[1] + p.x() / 2];
        picture.areas[area].v = frame->data[2][(p.y() / 2) * frame->linesize[2] + p.x() / 2];
    }
    pictures->append(picture);
}

// Every picture of the file's video stream, in output order, decoded with FFmpeg.
inline QList<Picture> decode(const QString &path, QString *error)
{
    QList<Picture> pictures;
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        *error = "cannot open the file";
        return pictures;
    }
    AVCodecContext *context = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int index = -1;
    if (avformat_find_stream_info(input, nullptr) < 0 ||
        (index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) < 0) {
        *error = "no video stream";
    } else {
        const AVStream *stream = input->streams[index];
        const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
        context = avcodec_alloc_context3(codec);
        if (!codec || avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
            avcodec_open2(context, codec, nullptr) < 0) {
            *error = "cannot open a decoder";
        } else {
            // One packet may yield no frame or several, so frames are taken until the decoder has
            // none ready.
            auto drain = [&]() {
                while (avcodec_receive_frame(context, frame) == 0) {
                    takePicture(frame, stream->time_base, &pictures);
                }
            };
            while (av_read_frame(input, packet) >= 0) {
                if (packet->stream_index == index && avcodec_send_packet(context, packet) < 0) {
                    *error = "a packet does not decode";
                }
                av_packet_unref(packet);
                drain();
            }
            // The null packet starts the flush. Frames held back for reordering come out only now,
            // and without it the last pictures could be missing.
            avcodec_send_packet(context, nullptr);
            drain();
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&input);
    return pictures;
}

// Whether the flat areas of a decoded picture hold the simulated glasses' colours.
inline QString checkAreas(const Picture &picture, int tolerance = 8)
{
    // The tolerance is inclusive: with 8, a wanted 100 accepts 92 to 108. The first area that
    // differs ends the check.
    for (int area = 0; area < 4; ++area) {
        const TestPicture::Yuv want = TestPicture::areaColours[area];
        const TestPicture::Yuv got = picture.areas[area];
        if (qAbs(want.y - got.y) > tolerance || qAbs(want.u - got.u) > tolerance || qAbs(want.v - got.v) > tolerance) {
            return QString("picture %1, area %2: YUV %3 %4 %5, expected %6 %7 %8")
                .arg(picture.number)
                .arg(area)
                .arg(got.y)
                .arg(got.u)
                .arg(got.v)
                .arg(want.y)
                .arg(want.u)
                .arg(want.v);
        }
    }
    return {};
}

} // namespace RecordingProbe

#endif // RECORDINGPROBE_H
