// Streams a 1920x1080, 60 pictures-per-second clip from the simulated glasses over a
// loopback socket through VideoSocket -> Stream -> Decoder -> VideoBuffer -> GUI-thread
// hand-off -> texture upload into a QYUVOpenGLWidget, once paced and once as fast as
// possible, and compares with ffmpeg's single-thread decode of the same clip.
//
//   bench_video [--pictures N]          runs both modes and prints the figures
//   bench_video --run paced|unpaced ... one mode (used by the above, in a child process)
//   bench_video --flood SECONDS         a unit sending 1080p unpaced without end: memory,
//                                       pictures drawn per second, still live at the end

#include "video/decoder.h"
#include "video/qyuvopenglwidget.h"
#include "video/stream.h"
#include "video/videobuffer.h"
#include "video/videosocket.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <sys/resource.h>
#include <ctime>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double cpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

long peakRssKiB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class VideoListener : public QTcpServer
{
protected:
    void incomingConnection(qintptr handle) override
    {
        QTcpSocket *socket = first ? new VideoSocket() : new QTcpSocket();
        first = false;
        socket->setSocketDescriptor(handle, QAbstractSocket::ConnectedState, QIODevice::ReadWrite);
        addPendingConnection(socket);
    }
    bool first = true;
};

// Counts what the stream hands over and what comes out decoded, on the stream thread.
class CountingDecoder : public Decoder
{
public:
    CountingDecoder(VideoBuffer *frameBuffer)
        : Decoder(frameBuffer)
        , frames(frameBuffer)
    {
    }
    bool push(const AVPacket *packet) override
    {
        const qint64 start = monotonicNs();
        if (firstPushNs == 0) {
            firstPushNs = start;
        }
        const AVFrame *before = frames->decodingFrame();
        const bool ok = Decoder::push(packet);
        const qint64 end = monotonicNs();
        received.fetch_add(1);
        if (frames->decodingFrame() != before) {
            decoded.fetch_add(1);
        }
        decodeNs += end - start;
        lastPushNs = end;
        return ok;
    }
    VideoBuffer *frames;
    std::atomic<int> received{0};
    std::atomic<int> decoded{0};
    std::atomic<qint64> decodeNs{0};
    std::atomic<qint64> firstPushNs{0};
    std::atomic<qint64> lastPushNs{0};
};

double percentile(QVector<double> values, double p)
{
    if (values.isEmpty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const int index = qBound(0, static_cast<int>(p * (values.size() - 1) + 0.5), values.size() - 1);
    return values[index];
}

// Times the drawing, to tell the GUI thread's costs apart.
class TimedView : public QYUVOpenGLWidget
{
public:
    qint64 paintNs = 0;
    int paints = 0;

protected:
    void paintGL() override
    {
        const qint64 start = monotonicNs();
        QYUVOpenGLWidget::paintGL();
        paintNs += monotonicNs() - start;
        ++paints;
    }
};

int runMode(const QString &mode, int pictures, const QString &clip, const QString &workDir)
{
    const bool paced = mode == "paced";
    TimedView view;
    // The view's size (default 960x540); software OpenGL's drawing cost grows with it.
    const QStringList viewSize = qEnvironmentVariable("TESKRA_BENCH_VIEW", "960x540").split('x');
    view.resize(viewSize.value(0).toInt(), viewSize.value(1).toInt());
    view.show();

    VideoListener listener;
    listener.listen(QHostAddress::LocalHost, 0);
    const QString timingFile = workDir + "/timing-" + mode + ".txt";
    QProcess glasses;
    glasses.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    glasses.start(QString(TESKRA_BUILD_DIR) + "/tools/simglasses/teskra-sim-glasses",
                  {"--connect", QString::number(listener.serverPort()), "--size", "1920x1080",
                   "--stopAfter", QString::number(pictures), "--holdOpen", "--preencode", "--detail",
                   "--paced", paced ? "true" : "false", "--timingFile", timingFile, "--dumpFile", clip,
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
    while (video->bytesAvailable() < 68 && video->waitForReadyRead(5000)) {
    }
    video->read(68);

    VideoBuffer buffer;
    buffer.init(false);
    CountingDecoder decoder(&buffer);
    Stream stream;
    stream.setDecoder(&decoder);
    stream.setVideoSocket(video);

    QHash<qint64, qint64> uploadEndNs; // by PTS
    int drawn = 0;
    qint64 uploadNs = 0;
    QObject::connect(&decoder, &Decoder::onNewFrame, &view, [&]() {
        VideoBuffer::Locker locker(buffer);
        const AVFrame *frame = buffer.consumeRenderedFrame();
        view.setFrameSize(QSize(frame->width, frame->height));
        const qint64 uploadStart = monotonicNs();
        view.updateTextures(frame->data[0], frame->data[1], frame->data[2],
                            frame->linesize[0], frame->linesize[1], frame->linesize[2]);
        const qint64 uploadEnd = monotonicNs();
        uploadNs += uploadEnd - uploadStart;
        uploadEndNs.insert(frame->pts, uploadEnd);
        ++drawn;
        buffer.countShown();
    }, Qt::QueuedConnection);

    const double cpuStart = cpuSeconds();
    stream.startStreaming();
    QElapsedTimer wall;
    wall.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        if (decoder.received.load() >= pictures || wall.elapsed() > 120000) {
            poll.stop();
            // Let the last picture's signal be handled before closing.
            QTimer::singleShot(50, [&]() { QCoreApplication::exit(0); });
        }
    });
    poll.start(5);
    QApplication::exec();
    const double cpuUsed = cpuSeconds() - cpuStart;
    const VideoStats stats = buffer.stats();

    video->close();
    stream.stopStreaming();
    control->close();
    glasses.waitForFinished(10000);
    buffer.deInit();

    QFile timing(timingFile);
    timing.open(QIODevice::ReadOnly);
    QVector<double> latencyMs;
    for (const QByteArray &line : timing.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && uploadEndNs.contains(fields[0].toLongLong())) {
            latencyMs << (uploadEndNs.value(fields[0].toLongLong()) - fields[1].toLongLong()) / 1e6;
        }
    }
    const int decoded = decoder.decoded.load();
    const double decodeSeconds = (decoder.lastPushNs.load() - decoder.firstPushNs.load()) / 1e9;
    QTextStream out(stdout);
    out << "received " << decoder.received.load() << "\n"
        << "decoded " << decoded << "\n"
        << "drawn " << drawn << "\n"
        << "dropped " << decoded - drawn << "\n"
        << "latency_median_ms " << percentile(latencyMs, 0.5) << "\n"
        << "latency_p99_ms " << percentile(latencyMs, 0.99) << "\n"
        << "latency_samples " << latencyMs.size() << "\n"
        << "decode_ms_per_picture " << (decoded ? decoder.decodeNs.load() / 1e6 / decoded : 0) << "\n"
        << "cpu_ms_per_picture " << (decoded ? cpuUsed * 1000 / decoded : 0) << "\n"
        << "rate_pictures_per_s " << (decodeSeconds > 0 ? (decoded - 1) / decodeSeconds : 0) << "\n"
        << "upload_ms_per_picture " << (drawn ? uploadNs / 1e6 / drawn : 0) << "\n"
        << "paint_ms_per_paint " << (view.paints ? view.paintNs / 1e6 / view.paints : 0) << "\n"
        << "paints " << view.paints << "\n"
        << "peak_rss_mib " << peakRssKiB() / 1024.0 << "\n"
        << "skipped " << stats.skipped << "\n"
        << "shown " << stats.shown << "\n";
    return 0;
}

long residentKiB()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// A unit that sends 1920x1080 as fast as the socket takes it (a pre-encoded clip, looped)
// for `seconds`: resident memory against the idle figure, pictures drawn per second, and
// whether pictures still come at the end.
int runFlood(int seconds)
{
    TimedView view;
    view.resize(960, 540);
    view.show();
    QCoreApplication::processEvents();

    VideoListener listener;
    listener.listen(QHostAddress::LocalHost, 0);
    QProcess glasses;
    glasses.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString program = qEnvironmentVariable("TESKRA_SIM_GLASSES", QString(TESKRA_BUILD_DIR) + "/tools/simglasses/teskra-sim-glasses");
    glasses.start(program, {"--connect", QString::number(listener.serverPort()), "--size", "1920x1080",
                            "--stopAfter", "240", "--preencode", "--loopClip", "--detail", "--paced", "false",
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
    while (video->bytesAvailable() < 68 && video->waitForReadyRead(5000)) {
    }
    video->read(68);

    VideoBuffer buffer;
    buffer.init(false);
    CountingDecoder decoder(&buffer);
    Stream stream;
    stream.setDecoder(&decoder);
    stream.setVideoSocket(video);
    bool ended = false;
    QObject::connect(&stream, &Stream::onStreamStop, &view, [&]() { ended = true; }, Qt::QueuedConnection);
    int drawn = 0;
    QObject::connect(&decoder, &Decoder::onNewFrame, &view, [&]() {
        VideoBuffer::Locker locker(buffer);
        const AVFrame *frame = buffer.consumeRenderedFrame();
        view.setFrameSize(QSize(frame->width, frame->height));
        view.updateTextures(frame->data[0], frame->data[1], frame->data[2],
                            frame->linesize[0], frame->linesize[1], frame->linesize[2]);
        ++drawn;
        buffer.countShown();
    }, Qt::QueuedConnection);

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
            paintsPerSecond << view.paints - lastPaints;
            lastDrawn = drawn;
            lastPaints = view.paints;
            out << "t " << drawnPerSecond.size() << " s: rss " << residentKiB() / 1024 << " MiB, received "
                << decoder.received.load() << ", drawn/s " << drawnPerSecond.last() << ", paints/s "
                << paintsPerSecond.last() << Qt::endl;
        }
        if (ended || drawnPerSecond.size() >= seconds) {
            sample.stop();
            QCoreApplication::exit(0);
        }
    });
    sample.start(50);
    QApplication::exec();
    const int received = decoder.received.load();
    const int decoded = decoder.decoded.load();
    const VideoStats stats = buffer.stats();

    video->close();
    stream.stopStreaming();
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
        << "received " << received << "\n"
        << "decoded " << decoded << "\n"
        << "drawn " << drawn << "\n"
        << "drawn_per_s_median " << percentile(rates, 0.5) << "\n"
        << "drawn_per_s_min " << percentile(rates, 0.0) << "\n"
        << "paints " << view.paints << "\n"
        << "counters received/decoded/shown/skipped/refused " << stats.received << "/" << stats.decoded << "/"
        << stats.shown << "/" << stats.skipped << "/" << stats.rejected << "\n"
        << "still_live_at_end " << (live ? "yes" : "no") << "\n"
        << "goal_under_idle_plus_150_mib " << (maxKiB - idleKiB <= 150 * 1024 && live ? "met" : "NOT met") << "\n";
    return 0;
}

QHash<QString, double> parseFigures(const QByteArray &output)
{
    QHash<QString, double> figures;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2) {
            figures.insert(QString::fromLatin1(fields[0]), fields[1].toDouble());
        }
    }
    return figures;
}

// ffmpeg's single-thread decode of the clip: frames and real time from -benchmark.
bool ffmpegRate(const QString &clip, int *frames, double *seconds)
{
    *seconds = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
        ffmpeg.start("ffmpeg", {"-hide_banner", "-nostats", "-benchmark", "-threads", "1", "-f", "h264", "-i", clip, "-f", "null", "-"});
        if (!ffmpeg.waitForFinished(120000)) {
            return false;
        }
        const QString text = QString::fromUtf8(ffmpeg.readAll());
        const QRegularExpressionMatch rtime = QRegularExpression("rtime=([0-9.]+)s").match(text);
        const QRegularExpressionMatch frame = QRegularExpression("frame=\\s*([0-9]+)").match(text);
        if (!rtime.hasMatch()) {
            QTextStream(stderr) << text;
            return false;
        }
        *seconds = std::min(*seconds, rtime.captured(1).toDouble());
        *frames = frame.hasMatch() ? frame.captured(1).toInt() : 0;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    av_log_set_level(AV_LOG_ERROR);
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    int pictures = 600;
    const int picturesAt = arguments.indexOf("--pictures");
    if (picturesAt > 0 && picturesAt + 1 < arguments.size()) {
        pictures = arguments[picturesAt + 1].toInt();
    }
    const int floodAt = arguments.indexOf("--flood");
    if (floodAt > 0 && floodAt + 1 < arguments.size()) {
        return runFlood(arguments[floodAt + 1].toInt());
    }
    const int runAt = arguments.indexOf("--run");
    if (runAt > 0 && runAt + 3 < arguments.size()) {
        return runMode(arguments[runAt + 1], pictures, arguments[runAt + 2], arguments[runAt + 3]);
    }

    QTemporaryDir work;
    QTextStream out(stdout);
    out << "Video pipeline benchmark: 1920x1080, 60 pictures/s clip, " << pictures
        << " pictures, x264 ultrafast/zerolatency, pre-encoded; decoder single-threaded (FFmpeg default)\n";
    QHash<QString, QHash<QString, double>> results;
    const QString clip = work.path() + "/clip.h264";
    for (const QString mode : {"paced", "unpaced"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--pictures", QString::number(pictures), "--run", mode, clip, work.path()});
        if (!child.waitForFinished(300000) || child.exitCode() != 0) {
            out << mode << ": failed\n";
            return 1;
        }
        results.insert(mode, parseFigures(child.readAllStandardOutput()));
    }
    int ffmpegFrames = 0;
    double ffmpegSeconds = 0;
    if (!ffmpegRate(clip, &ffmpegFrames, &ffmpegSeconds)) {
        out << "ffmpeg: failed\n";
        return 1;
    }
    const double ffmpegPerSecond = ffmpegFrames / ffmpegSeconds;
    for (const QString mode : {"paced", "unpaced"}) {
        const QHash<QString, double> &r = results[mode];
        out << "\n[" << mode << "]\n"
            << "  pictures received/decoded/drawn/dropped: " << r["received"] << " / " << r["decoded"] << " / "
            << r["drawn"] << " / " << r["dropped"] << "\n"
            << "  buffer counters shown/skipped: " << r["shown"] << " / " << r["skipped"] << "\n"
            << "  latency last byte -> texture upload end: median " << r["latency_median_ms"] << " ms, p99 "
            << r["latency_p99_ms"] << " ms (" << r["latency_samples"] << " pictures)\n"
            << "  decode time per picture (in Decoder::push): " << r["decode_ms_per_picture"] << " ms\n"
            << "  CPU time per picture (whole process): " << r["cpu_ms_per_picture"] << " ms\n"
            << "  decode rate: " << r["rate_pictures_per_s"] << " pictures/s\n"
            << "  peak memory (max RSS): " << r["peak_rss_mib"] << " MiB\n";
    }
    out << "\n[ffmpeg -threads 1 -f h264 -i CLIP -f null -]\n"
        << "  " << ffmpegFrames << " pictures in " << ffmpegSeconds << " s: " << ffmpegPerSecond << " pictures/s ("
        << 1000.0 / ffmpegPerSecond << " ms per picture)\n";
    const QHash<QString, double> &paced = results["paced"];
    const QHash<QString, double> &unpaced = results["unpaced"];
    const double ratio = unpaced["rate_pictures_per_s"] / ffmpegPerSecond;
    out << "\n[goals]\n"
        << "  paced, nothing dropped: " << (paced["dropped"] == 0 && paced["drawn"] == pictures ? "met" : "NOT met") << "\n"
        << "  paced, median latency within 2 ms of one picture's decode time (" << 1000.0 / ffmpegPerSecond
        << " ms): " << (paced["latency_median_ms"] <= 1000.0 / ffmpegPerSecond + 2.0 ? "met" : "NOT met") << "\n"
        << "  unpaced rate / ffmpeg single-thread rate: " << ratio << (ratio >= 0.9 ? " (met)" : " (NOT met)") << "\n";
    return 0;
}
