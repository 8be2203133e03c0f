// A unit that sends 1920x1080 as fast as the socket takes it, for a given number of
// seconds, through VideoSocket -> Stream -> Decoder -> VideoBuffer -> QYUVOpenGLWidget:
// resident memory against the idle figure, pictures drawn per second, and whether
// pictures still arrive at the end.
//
//   bench_flood [SECONDS]     (default 60)

#include "video/qyuvopenglwidget.h"
#include "video/stream.h"
#include "videobench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>
#include <QTimer>

using namespace benchsupport;

namespace {

// A unit that sends 1920x1080 as fast as the socket takes it (a pre-encoded clip, looped)
// for `seconds`: resident memory against the idle figure, pictures drawn per second, and
// whether pictures still come at the end.
int runFlood(int seconds)
{
    QYUVOpenGLWidget view;
    view.resize(960, 540);
    view.show();
    QCoreApplication::processEvents();

    VideoListener listener;
    listener.listen(QHostAddress::LocalHost, 0);
    QProcess glasses;
    glasses.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString program =
        qEnvironmentVariable("TESKRA_SIM_GLASSES", QString(TESKRA_BUILD_DIR) + "/tools/simglasses/teskra-sim-glasses");
    glasses.start(program,
                  {"--connect", QString::number(listener.serverPort()), "--size", "1920x1080", "--stopAfter", "240",
                   "--preencode", "--loopClip", "--detail", "--paced", "false",
                   "{\"maxSize\": \"1920\", \"maxFps\": \"60\", \"bitRate\": \"8000000\"}"});
    if (!glasses.waitForStarted(5000) || !listener.waitForNewConnection(120000)) {
        QTextStream(stderr) << "the simulated glasses did not connect\n";
        return 1;
    }
    VideoSocket *video = qobject_cast<VideoSocket *>(listener.nextPendingConnection());
    if (!listener.hasPendingConnections()) {
        listener.waitForNewConnection(10000);
    }
    QTcpSocket *control = listener.nextPendingConnection();
    while (video->bytesAvailable() < 68 && video->waitForReadyRead(5000)) { }
    video->read(68);

    VideoBuffer buffer;
    buffer.init(false);
    CountingDecoder decoder(&buffer);
    Stream stream;
    stream.setDecoder(&decoder);
    stream.setVideoSocket(video);
    bool ended = false;
    QObject::connect(
        &stream, &Stream::onStreamStop, &view, [&]() { ended = true; }, Qt::QueuedConnection);
    int drawn = 0;
    QObject::connect(
        &decoder, &Decoder::onNewFrame, &view,
        [&]() {
            const VideoBuffer::Locker locked(buffer);
            const AVFrame *frame = buffer.consumeRenderedFrame();
            view.setFrameSize(QSize(frame->width, frame->height));
            view.updateFrame(frame);
            ++drawn;
            buffer.countShown();
        },
        Qt::QueuedConnection);

    const long idleKiB = residentKiB();
    stream.startStreaming();
    QElapsedTimer wall;
    wall.start();
    long maxKiB = idleKiB;
    QVector<int> drawnPerSecond;
    QVector<int> paintsPerSecond;
    int lastDrawn = 0;
    int lastPaints = 0;
    QTextStream out(stdout);
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&]() {
        maxKiB = std::max(maxKiB, residentKiB());
        if (wall.elapsed() >= 1000 * (drawnPerSecond.size() + 1)) {
            drawnPerSecond << drawn - lastDrawn;
            paintsPerSecond << static_cast<int>(view.shownPictures()) - lastPaints;
            lastDrawn = drawn;
            lastPaints = static_cast<int>(view.shownPictures());
            out << "t " << drawnPerSecond.size() << " s: rss " << residentKiB() / 1024 << " MiB, received "
                << decoder.received.load() << ", drawn/s " << drawnPerSecond.last() << ", shown on screen/s "
                << paintsPerSecond.last() << Qt::endl;
        }
        if (ended || drawnPerSecond.size() >= seconds) {
            sample.stop();
            QCoreApplication::exit(0);
        }
    });
    sample.start(50);
    QApplication::exec();

    video->close();
    stream.stopStreaming();
    // Once the stream thread has ended nothing is in the decoder any more (what was is
    // dropped), and every picture received has its place in the counts.
    const VideoStats stats = buffer.stats();
    control->close();
    glasses.kill();
    glasses.waitForFinished(10000);
    buffer.deInit();

    QVector<double> rates;
    for (int n : drawnPerSecond) {
        rates << n;
    }
    const bool live = !ended && !drawnPerSecond.isEmpty() && drawnPerSecond.last() > 0;
    out << "flood_seconds " << drawnPerSecond.size() << "\n"
        << "idle_rss_mib " << idleKiB / 1024.0 << "\n"
        << "max_rss_mib " << maxKiB / 1024.0 << "\n"
        << "growth_mib " << (maxKiB - idleKiB) / 1024.0 << "\n"
        << "received " << stats.received << "\n"
        << "decoded " << stats.decoded << "\n"
        << "refused " << stats.rejected << "\n"
        << "dropped_before_decode " << stats.dropped << "\n"
        << "drawn " << drawn << "\n"
        << "drawn_per_s_median " << percentile(rates, 0.5) << "\n"
        << "drawn_per_s_min " << percentile(rates, 0.0) << "\n"
        << "shown_on_screen " << static_cast<int>(view.shownPictures()) << "\n"
        << "counters received/decoded/refused/dropped/decoding " << stats.received << "/" << stats.decoded << "/"
        << stats.rejected << "/" << stats.dropped << "/" << stats.decoding << ", decoded/shown/skipped/pending "
        << stats.decoded << "/" << stats.shown << "/" << stats.skipped << "/" << stats.pending << "\n"

        << "still_live_at_end " << (live ? "yes" : "no") << "\n"
        << "goal_under_idle_plus_150_mib " << (maxKiB - idleKiB <= 150 * 1024 && live ? "met" : "NOT met") << "\n";
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // toInt() gives 0 for text that is not a number, so such an argument, like zero or a negative
    // one, falls back to 60 below.
    const int seconds = arguments.size() > 1 ? arguments[1].toInt() : 60;
    return runFlood(seconds > 0 ? seconds : 60);
}
