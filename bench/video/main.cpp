// Streams a clip (default 1920x1080 at 60 pictures/s) from the simulated glasses over a
// loopback socket through VideoSocket -> Stream -> Decoder -> VideoBuffer -> GUI thread ->
// QYUVOpenGLWidget, paced and as fast as possible, taking turns with ffmpeg's
// single-thread decode of the same clip: a warm-up round first, then N rounds of
// (paced, ffmpeg, unpaced, ffmpeg); the ratios of each round are paired and their medians
// printed. Latency runs from the glasses' last byte of a picture to the end of the paint
// that put it on the screen (the buffer swap or the X image put).
//
//   bench_video [--pictures N] [--rounds N] [--size WxH] [--fps N] [--path shader|raster]
//   bench_video --run paced|unpaced CLIP DIR ...   one run (used by the above, in a child)
// TESKRA_BENCH_VIEW=WxH sets the view's size (default 960x540).

#include "video/decoder.h"
#include "video/qyuvopenglwidget.h"
#include "video/stream.h"
#include "video/videobuffer.h"
#include "video/videosocket.h"
#include "benchsupport.h"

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
#include <functional>
#include <atomic>
#include <sys/resource.h>
#include <ctime>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {
using namespace benchsupport;

// Notes the end of each paint of the view's window: the event that paints a widget
// window also flushes it to the screen before it returns.
class PaintEndApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool watched = event->type() == QEvent::UpdateRequest && receiver == view;
        const bool result = QApplication::notify(receiver, event);
        if (watched && onPainted) {
            onPainted(monotonicNs());
        }
        return result;
    }
    QObject *view = nullptr;
    std::function<void(qint64)> onPainted;
};

int runMode(const QString &mode, int pictures, const QString &clip, const QString &workDir, const QSize &size,
            int fps)
{
    const bool paced = mode == "paced";
    QYUVOpenGLWidget view;
    auto *application = static_cast<PaintEndApplication *>(QCoreApplication::instance());
    application->view = &view;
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
                  {"--connect", QString::number(listener.serverPort()), "--size",
                   QString("%1x%2").arg(size.width()).arg(size.height()),
                   "--stopAfter", QString::number(pictures), "--holdOpen", "--preencode", "--detail",
                   "--paced", paced ? "true" : "false", "--timingFile", timingFile, "--dumpFile", clip,
                   QString("{\"maxSize\": \"%1\", \"maxFps\": \"%2\", \"bitRate\": \"8000000\"}")
                       .arg(qMax(size.width(), size.height()))
                       .arg(fps)});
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
    QHash<qint64, qint64> paintEndNs; // by PTS, for the pictures a paint put on the screen
    qint64 newestPts = -1;
    quint64 shownBefore = 0;
    application->onPainted = [&](qint64 now) {
        if (view.shownPictures() != shownBefore && newestPts >= 0 && !paintEndNs.contains(newestPts)) {
            paintEndNs.insert(newestPts, now);
        }
        shownBefore = view.shownPictures();
    };
    int drawn = 0;
    qint64 uploadNs = 0;
    QObject::connect(&decoder, &Decoder::onNewFrame, &view, [&]() {
        const VideoBuffer::Locker locked(buffer);
        const AVFrame *frame = buffer.consumeRenderedFrame();
        view.setFrameSize(QSize(frame->width, frame->height));
        const qint64 uploadStart = monotonicNs();
        view.updateFrame(frame);
        const qint64 uploadEnd = monotonicNs();
        uploadNs += uploadEnd - uploadStart;
        uploadEndNs.insert(frame->pts, uploadEnd);
        newestPts = frame->pts;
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
    poll.start(100); // rarely: the benchmark's own wakeups count as the pipeline's CPU
    QApplication::exec();
    const double cpuUsed = cpuSeconds() - cpuStart;
    application->onPainted = nullptr;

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
        if (fields.size() == 2 && paintEndNs.contains(fields[0].toLongLong())) {
            latencyMs << (paintEndNs.value(fields[0].toLongLong()) - fields[1].toLongLong()) / 1e6;
        }
    }
    const int decoded = decoder.decoded.load();
    const double decodeSeconds = (decoder.lastPushNs.load() - decoder.firstPushNs.load()) / 1e9;
    QTextStream out(stdout);
    out << "received " << decoder.received.load() << "\n"
        << "decoded " << decoded << "\n"
        << "drawn " << drawn << "\n"
        << "dropped " << decoded - static_cast<int>(view.shownPictures()) << "\n"
        << "latency_median_ms " << percentile(latencyMs, 0.5) << "\n"
        << "latency_p99_ms " << percentile(latencyMs, 0.99) << "\n"
        << "latency_samples " << latencyMs.size() << "\n"
        << "decode_ms_per_picture " << (decoded ? decoder.decodeNs.load() / 1e6 / decoded : 0) << "\n"
        << "cpu_ms_per_picture " << (decoded ? cpuUsed * 1000 / decoded : 0) << "\n"
        << "cpu_ms_per_shown " << (view.shownPictures() ? cpuUsed * 1000 / view.shownPictures() : 0) << "\n"
        << "rate_pictures_per_s " << (decodeSeconds > 0 ? (decoded - 1) / decodeSeconds : 0) << "\n"
        << "upload_ms_per_picture " << (drawn ? uploadNs / 1e6 / drawn : 0) << "\n"
        << "shown " << view.shownPictures() << "\n"
        << "path " << (view.drawingPath() == QYUVOpenGLWidget::DrawingPath::Shader ? 1 : 2) << "\n"
        << "peak_rss_mib " << peakRssKiB() / 1024.0 << "\n";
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

// ffmpeg's single-thread decode of the clip: pictures, real time and CPU time from -benchmark.
struct FfmpegRun {
    int frames = 0;
    double seconds = 0;
    double cpuSeconds = 0;
};

bool ffmpegRun(const QString &clip, FfmpegRun *run)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start("ffmpeg", {"-hide_banner", "-nostats", "-benchmark", "-threads", "1", "-f", "h264", "-i", clip, "-f",
                            "null", "-"});
    if (!ffmpeg.waitForFinished(120000)) {
        return false;
    }
    const QString text = QString::fromUtf8(ffmpeg.readAll());
    const QRegularExpressionMatch times =
        QRegularExpression("utime=([0-9.]+)s stime=([0-9.]+)s rtime=([0-9.]+)s").match(text);
    const QRegularExpressionMatch frame = QRegularExpression("frame=\\s*([0-9]+)").match(text);
    if (!times.hasMatch() || !frame.hasMatch()) {
        QTextStream(stderr) << text;
        return false;
    }
    run->cpuSeconds = times.captured(1).toDouble() + times.captured(2).toDouble();
    run->seconds = times.captured(3).toDouble();
    run->frames = frame.captured(1).toInt();
    return run->frames > 0;
}

double median(QVector<double> values)
{
    return percentile(std::move(values), 0.5);
}

} // namespace

int main(int argc, char *argv[])
{
    av_log_set_level(AV_LOG_ERROR);
    PaintEndApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    auto option = [&](const QString &name, const QString &fallback) {
        const int at = arguments.indexOf(name);
        return at > 0 && at + 1 < arguments.size() ? arguments[at + 1] : fallback;
    };
    const int pictures = option("--pictures", "600").toInt();
    const int rounds = qMax(1, option("--rounds", "3").toInt());
    const QString sizeText = option("--size", "1920x1080");
    const QSize size(sizeText.section('x', 0, 0).toInt(), sizeText.section('x', 1, 1).toInt());
    const int fps = option("--fps", "60").toInt();
    const QString path = option("--path", "");
    if (path == "shader") {
        QYUVOpenGLWidget::setDefaultDrawingPath(QYUVOpenGLWidget::DrawingPath::Shader);
    } else if (path == "raster") {
        QYUVOpenGLWidget::setDefaultDrawingPath(QYUVOpenGLWidget::DrawingPath::Raster);
    }
    const int runAt = arguments.indexOf("--run");
    if (runAt > 0 && runAt + 3 < arguments.size()) {
        return runMode(arguments[runAt + 1], pictures, arguments[runAt + 2], arguments[runAt + 3], size, fps);
    }

    QTemporaryDir work;
    QTextStream out(stdout);
    out << "Video pipeline benchmark: " << sizeText << " at " << fps << " pictures/s, " << pictures
        << " pictures, x264 ultrafast/zerolatency, pre-encoded; view "
        << qEnvironmentVariable("TESKRA_BENCH_VIEW", "960x540") << ", drawing path "
        << (path.isEmpty() ? QString("automatic") : path) << "; " << rounds
        << " rounds after a warm-up, each (paced, ffmpeg, unpaced, ffmpeg)\n";
    const QString clip = work.path() + "/clip.h264";
    auto runChild = [&](const QString &mode, QHash<QString, double> *figures) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList childArguments{"--pictures", QString::number(pictures), "--size", sizeText, "--fps",
                                   QString::number(fps), "--run", mode, clip, work.path()};
        if (!path.isEmpty()) {
            childArguments << "--path" << path;
        }
        child.start(QCoreApplication::applicationFilePath(), childArguments);
        if (!child.waitForFinished(300000) || child.exitCode() != 0) {
            return false;
        }
        *figures = parseFigures(child.readAllStandardOutput());
        return true;
    };

    QVector<double> cpuRatio, rateRatio, latencyRatio, dropped, latency, latencyP99, cpuShown, ffmpegMs,
        unpacedRate, decodeMs, rss;
    double pathCode = 0;
    for (int round = -1; round < rounds; ++round) {
        QHash<QString, double> paced, unpaced;
        FfmpegRun first, second;
        if (!runChild("paced", &paced) || !ffmpegRun(clip, &first) || !runChild("unpaced", &unpaced)
            || !ffmpegRun(clip, &second)) {
            out << "round " << round + 1 << ": failed\n";
            return 1;
        }
        if (round < 0) {
            continue; // warm-up: caches, the clip, the driver
        }
        const double ffmpegCpuMs = first.cpuSeconds * 1000 / first.frames;
        const double ffmpegRate = second.frames / second.seconds;
        cpuRatio << paced["cpu_ms_per_shown"] / ffmpegCpuMs;
        rateRatio << unpaced["rate_pictures_per_s"] / ffmpegRate;
        latencyRatio << paced["latency_median_ms"] / ffmpegCpuMs;
        dropped << paced["dropped"];
        latency << paced["latency_median_ms"];
        latencyP99 << paced["latency_p99_ms"];
        cpuShown << paced["cpu_ms_per_shown"];
        ffmpegMs << ffmpegCpuMs;
        unpacedRate << unpaced["rate_pictures_per_s"];
        decodeMs << paced["decode_ms_per_picture"];
        rss << paced["peak_rss_mib"];
        pathCode = paced["path"];
        out << QString("round %1: paced received/decoded/shown %2/%3/%4, dropped %5, latency median %6 ms p99 %7 ms, "
                       "CPU %8 ms per shown picture; ffmpeg %9 ms CPU per picture; unpaced %10/s against ffmpeg %11/s\n")
                   .arg(round + 1)
                   .arg(paced["received"])
                   .arg(paced["decoded"])
                   .arg(paced["shown"])
                   .arg(paced["dropped"])
                   .arg(paced["latency_median_ms"], 0, 'f', 2)
                   .arg(paced["latency_p99_ms"], 0, 'f', 2)
                   .arg(paced["cpu_ms_per_shown"], 0, 'f', 2)
                   .arg(ffmpegCpuMs, 0, 'f', 2)
                   .arg(unpaced["rate_pictures_per_s"], 0, 'f', 1)
                   .arg(ffmpegRate, 0, 'f', 1);
    }
    out << "\n[medians over " << rounds << " rounds; drawing path " << (pathCode == 1 ? "shader" : "raster") << "]\n"
        << "  paced: dropped " << median(dropped) << " of " << pictures << ", latency last byte -> end of paint median "
        << median(latency) << " ms (p99 " << median(latencyP99) << " ms)\n"
        << "  paced: CPU per shown picture " << median(cpuShown) << " ms, decode in Decoder::push "
        << median(decodeMs) << " ms, peak RSS " << median(rss) << " MiB\n"
        << "  ffmpeg -threads 1: " << median(ffmpegMs) << " ms CPU per picture\n"
        << "  CPU per shown picture / ffmpeg decode (median of pair ratios): " << median(cpuRatio) << "\n"
        << "  median latency / ffmpeg decode time (median of pair ratios): " << median(latencyRatio) << "\n"
        << "  unpaced rate " << median(unpacedRate) << "/s; / ffmpeg rate (median of pair ratios): "
        << median(rateRatio) << "\n";
    return 0;
}
