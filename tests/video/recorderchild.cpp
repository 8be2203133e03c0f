// Records pictures of the simulated glasses' encoder into the file named by its argument,
// 60 a second, until it is killed: a writer whose end nobody tidies up. After each picture
// handed to the recorder it prints "pushed N".
#include "h264encoder.h"
#include "testpicture.h"
#include "video/recorder.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {
// Copies the bytes into a packet of its own and returns what push() answered, or false if no
// packet could be allocated. The packet is released on both ways out.
bool pushData(Recorder &recorder, const QByteArray &data, int64_t pts, bool key)
{
    AVPacket *packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, data.size()) != 0) {
        av_packet_free(&packet);
        return false;
    }
    std::memcpy(packet->data, data.constData(), static_cast<size_t>(data.size()));
    // Both times are equal because pictures are handed over in the order in which they are shown.
    packet->pts = pts;
    packet->dts = pts;
    if (key) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    const bool pushed = recorder.push(packet);
    av_packet_free(&packet);
    return pushed;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion("2.1.0");
    av_log_set_level(AV_LOG_QUIET);
    if (argc != 2) {
        std::fprintf(stderr, "usage: recorder-child FILE\n");
        return 2;
    }
    const QSize size(320, 240);
    H264Encoder encoder;
    if (!encoder.open(size, 60, 1000000, "ultrafast")) {
        std::fprintf(stderr, "%s\n", qPrintable(encoder.errorText()));
        return 1;
    }
    Recorder recorder(QString::fromLocal8Bit(argv[1]));
    recorder.setFrameSize(size);
    if (!recorder.open(avcodec_find_decoder(AV_CODEC_ID_H264)) || !recorder.startRecorder()) {
        return 1;
    }
    // The configuration data goes first and without a time, since it is no picture; the recorder
    // gets it before picture 0.
    if (!pushData(recorder, encoder.configData(), AV_NOPTS_VALUE, false)) {
        return 1;
    }
    TestPicture picture;
    // Has no end condition: the loop is left only through a failure or by killing the process.
    for (int number = 0;; ++number) {
        AVFrame *frame = encoder.nextFrame();
        if (!frame) {
            return 1;
        }
        picture.render(frame, number);
        // One sixtieth of a second in microseconds per picture, so picture 60 gets 999960.
        const int64_t pts = number * 16666LL;
        const QByteArray coded = encoder.encode(pts);
        if (coded.isEmpty() || !pushData(recorder, coded, pts, number == 0)) {
            return 1;
        }
        std::printf("pushed %d\n", number + 1);
        // Output to a pipe is buffered, and a killed process would lose the lines not yet written;
        // flushing lets the reader count on each one.
        std::fflush(stdout);
        QThread::msleep(16);
    }
}
