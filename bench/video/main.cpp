// Streams a clip (default 1920x1080 at 60 pictures/s) from the simulated glasses through the
// application's own picture path: simulated adb, Device (its stream thread, decoder and
// frame buffer), the device window's video view, which takes the pictures from the buffer.
// Paced and as fast as possible, taking turns with ffmpeg's single-thread decode of the same clip: a warm-up round
// first, then N rounds of (paced, ffmpeg, unpaced, ffmpeg, ffmpeg at the stream's rate twice:
// its decode call's time, its CPU); the ratios of each round are paired and their medians
// printed. Latency runs from the glasses' last byte of a picture to
// the end of the event that painted it into the device window and put it on the screen (the
// buffer swap or the X image put).
//
//   bench_video [--pictures N] [--rounds N] [--size WxH] [--fps N] [--path shader|raster]
//               [--glasses-cores LIST]   the simulated glasses run on these cores (taskset list;
//                                        by default they share the benchmark's cores)
//   bench_video --view [WxH[,WxH...]] [--pictures N] [--rounds N] [...]
//                                        a table over sizes of the window's video view: a warm-up
//                                        run, then N rounds of (ffmpeg at the stream's rate, a
//                                        paced run at each size); per size the medians of CPU per
//                                        shown picture, pictures shown of those sent, and the
//                                        ratio to that ffmpeg's CPU per picture (pairs of a round);
//                                        sizes by default 960x540,1000x563,1280x720,1657x932,1920x1080
//   bench_video --run paced|unpaced CLIP DIR ...   one run (used by the above, in a child)
// TESKRA_BENCH_VIEW=WxH sets the size of the window's video view (default 960x540).
// Run under an X server, in a network namespace of its own (port 27183).

#include "../common/pinnedglasses.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"
#include "video/decoder.h"
#include "video/qyuvopenglwidget.h"
#include "video/videobuffer.h"
#include "videobench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

namespace {
using namespace benchsupport;

const QString serial = "BENCH01";

// Calls onEventEnd at the end of every outermost event: the event that paints a widget
// window (an update request, or a picture hand-off that repaints at once) has flushed it to
// the screen when it returns.
class PaintEndApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        ++depth;
        const bool result = QApplication::notify(receiver, event);
        if (--depth == 0 && onEventEnd) {
            onEventEnd(monotonicNs());
        }
        return result;
    }
    std::function<void(qint64)> onEventEnd;

private:
    int depth = 0;
};

int runMode(const QString &mode, int pictures, const QString &clip, const QString &workDir, const QSize &size, int fps,
            const QString &glassesCores)
{
    const bool paced = mode == "paced";
    auto *application = static_cast<PaintEndApplication *>(QCoreApplication::instance());
    SimulatedAdb sim;
    sim.install();
    if (!pinGlasses(glassesCores, sim.state())) {
        QTextStream(stderr) << "cannot pin the simulated glasses\n";
        return 1;
    }
    const QString timingFile = workDir + "/timing-" + mode + ".txt";
    QFile::remove(timingFile);
    sim.addUsbUnit(serial, "Bench_Unit",
                   {{"name", "Bench_Unit"},
                    {"width", size.width()},
                    {"height", size.height()},
                    {"stopAfter", pictures},
                    {"holdOpen", true},
                    {"preencode", true},
                    {"detail", true},
                    {"paced", paced},
                    {"timingFile", timingFile},
                    {"dumpFile", clip}});

    DeviceSession::install();

    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = serial;
    params.mirroring.maxSize = static_cast<quint16>(qMax(size.width(), size.height()));
    params.mirroring.maxFps = static_cast<quint32>(fps);
    params.mirroring.bitRate = 8000000;
    if (!registry.connectDevice(params)) {
        QTextStream(stderr) << "cannot open the connection\n";
        return 1;
    }
    QPointer<Device> device = registry.device(serial);
    // The decoding rate, timed on the stream thread as the decoder hands pictures over, from
    // the first picture on (the buffer's counters are atomic; the connection outlives this
    // run's use of them).
    std::atomic<qint64> firstDecodedNs{0}, lastDecodedNs{0};
    std::atomic<quint64> firstDecoded{0}, lastDecoded{0};
    Decoder *decoder = device ? device->findChild<Decoder *>() : nullptr;
    if (!decoder) {
        QTextStream(stderr) << "the connection has no decoder\n";
        return 1;
    }
    const QMetaObject::Connection rateTiming = QObject::connect(
        decoder, &Decoder::onNewFrame, decoder,
        [&]() {
            const quint64 decodedNow = device->videoStats().decoded;
            const qint64 now = monotonicNs();
            if (firstDecodedNs.load() == 0) {
                firstDecoded = decodedNow;
                firstDecodedNs = now;
            }
            lastDecoded = decodedNow;
            lastDecodedNs = now;
        },
        Qt::DirectConnection);
    QPointer<VideoForm> form;
    QYUVOpenGLWidget *view = nullptr;
    QElapsedTimer waiting;
    waiting.start();
    // The glasses encode the whole clip before they connect.
    while (device && waiting.elapsed() < 120000) {
        form = DeviceSession::windowOf(device);
        view = form ? form->findChild<QYUVOpenGLWidget *>("videoWidget") : nullptr;
        if (form && form->isVisible() && view && view->isVisible() && view->frameSize().isValid()) {
            break;
        }
        pause(20);
    }
    if (!device || !view || !view->frameSize().isValid()) {
        QTextStream(stderr) << "no picture arrived\n";
        return 1;
    }
    // The view's size (default 960x540); drawing costs grow with it. The window keeps its
    // frame and tool bar around the view.
    const QStringList viewSize = qEnvironmentVariable("TESKRA_BENCH_VIEW", "960x540").split('x');
    const QSize wanted(viewSize.value(0).toInt(), viewSize.value(1).toInt());
    form->resize(form->size() + wanted - view->size());
    pause(200);

    QHash<qint64, qint64> paintEndNs; // by PTS, for the pictures a paint put on the screen
    quint64 shownBefore = view->shownPictures();
    const quint64 shownAtStart = shownBefore;
    const VideoStats atStart = device->videoStats();
    application->onEventEnd = [&](qint64 now) {
        if (view->shownPictures() != shownBefore) {
            shownBefore = view->shownPictures();
            const qint64 pts = view->shownPicturePts();
            if (!paintEndNs.contains(pts)) {
                paintEndNs.insert(pts, now);
            }
        }
    };

    const double cpuStart = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer poll;
    poll.start(100); // rarely: the benchmark's own wake-ups count as the pipeline's CPU
    QEventLoop loop;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        const VideoStats now = device ? device->videoStats() : VideoStats();
        if (!device || now.received >= static_cast<quint64>(pictures) || wall.elapsed() > 120000) {
            poll.stop();
            // Let the last picture be handled before closing.
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
        }
    });
    loop.exec();
    const double cpuUsed = cpuSeconds() - cpuStart;
    application->onEventEnd = nullptr;
    QObject::disconnect(rateTiming);
    const VideoStats stats = device ? device->videoStats() : VideoStats();
    const quint64 shown = view->shownPictures() - shownAtStart;
    const QString pathName = view->drawingPath() == QYUVOpenGLWidget::DrawingPath::Shader ? "1" : "2";
    const QSize viewShown = view->size();

    // The glasses write their timing file when the connection ends.
    const qint64 glassesPid = sim.glassesPid(serial);
    registry.closeAllDevices();
    QElapsedTimer closing;
    closing.start();
    while (glassesPid > 0 && SimulatedAdb::processAlive(glassesPid) && closing.elapsed() < 10000) {
        pause(20);
    }

    QFile timing(timingFile);
    timing.open(QIODevice::ReadOnly);
    QVector<double> latencyMs;
    for (const QByteArray &line : timing.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && paintEndNs.contains(fields[0].toLongLong())) {
            latencyMs << (paintEndNs.value(fields[0].toLongLong()) - fields[1].toLongLong()) / 1e6;
        }
    }
    // The rates and costs leave out the pictures before the measuring began (the first ones,
    // shown before the window took its size); the dropped ones count from the first picture
    // the glasses sent: every one that did not reach the screen, whatever became of it.
    const quint64 decoded = stats.decoded - atStart.decoded;
    const qint64 dropped = qMax<qint64>(0, static_cast<qint64>(pictures) - static_cast<qint64>(stats.shown));
    const double decodeSeconds = (lastDecodedNs.load() - firstDecodedNs.load()) / 1e9;
    QTextStream out(stdout);
    out << "received " << stats.received << "\n"
        << "decoded " << stats.decoded << "\n"
        << "refused " << stats.rejected << "\n"
        << "dropped_before_decode " << stats.dropped + stats.decoding << "\n"
        << "skipped " << stats.skipped << "\n"
        << "pending " << stats.pending << "\n"
        << "shown_from_first " << stats.shown << "\n"
        << "dropped " << dropped << "\n"
        << "latency_median_ms " << percentile(latencyMs, 0.5) << "\n"
        << "latency_p99_ms " << percentile(latencyMs, 0.99) << "\n"
        << "latency_samples " << latencyMs.size() << "\n"
        << "cpu_ms_per_picture " << (decoded ? cpuUsed * 1000 / decoded : 0) << "\n"
        << "cpu_ms_per_shown " << (shown ? cpuUsed * 1000 / shown : 0) << "\n"
        << "rate_pictures_per_s "
        << (decodeSeconds > 0 ? (lastDecoded.load() - firstDecoded.load()) / decodeSeconds : 0) << "\n"
        << "shown " << shown << "\n"
        << "view_width " << viewShown.width() << "\n"
        << "view_height " << viewShown.height() << "\n"
        << "path " << pathName << "\n"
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

// ffmpeg's single-thread decode of the clip to nothing, with the options given before
// the input: its output (standard output and error) and the pictures it decoded (0 when it
// failed or timed out).
QString ffmpegDecode(const QStringList &inputOptions, const QString &clip, int timeoutMs, int *frames)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start("ffmpeg",
                 QStringList{"-hide_banner", "-nostats", "-threads", "1"} + inputOptions +
                     QStringList{"-f", "h264", "-i", clip, "-f", "null", "-"});
    *frames = 0;
    if (!ffmpeg.waitForFinished(timeoutMs)) {
        return QString();
    }
    const QString text = QString::fromUtf8(ffmpeg.readAll());
    const QRegularExpressionMatch frame = QRegularExpression("frame=\\s*([0-9]+)").match(text);
    *frames = frame.hasMatch() ? frame.captured(1).toInt() : 0;
    return text;
}

// `inputOptions` as for ffmpegDecode; -benchmark is added.
bool ffmpegRun(const QString &clip, const QStringList &inputOptions, FfmpegRun *run)
{
    const QString text = ffmpegDecode(QStringList{"-benchmark"} + inputOptions, clip, 300000, &run->frames);
    const QRegularExpressionMatch times =
        QRegularExpression("utime=([0-9.]+)s stime=([0-9.]+)s rtime=([0-9.]+)s").match(text);
    if (!times.hasMatch() || run->frames <= 0) {
        QTextStream(stderr) << text;
        return false;
    }
    run->cpuSeconds = times.captured(1).toDouble() + times.captured(2).toDouble();
    run->seconds = times.captured(3).toDouble();
    return true;
}

double median(QVector<double> values)
{
    return percentile(std::move(values), 0.5);
}

// ffmpeg's single-thread decode of the clip read at the stream's rate (-re), as the
// pictures arrive in the paced run: the median time of one picture's decode call, from
// -benchmark_all. A decode call that only asks for more input also gets a line; the longest
// `frames` calls are the pictures'. 0 when ffmpeg fails.
double ffmpegPacedDecodeMs(const QString &clip, int fps)
{
    int frames = 0;
    const QString text =
        ffmpegDecode({"-benchmark_all", "-re", "-framerate", QString::number(fps)}, clip, 300000, &frames);
    QVector<double> calls;
    const QRegularExpression decodeLine("bench:\\s+[0-9]+ user\\s+[0-9]+ sys\\s+([0-9]+) real decode_video");
    for (auto match = decodeLine.globalMatch(text); match.hasNext();) {
        calls << match.next().captured(1).toDouble() / 1000;
    }
    if (frames <= 0 || calls.size() < frames) {
        QTextStream(stderr) << text.right(2000);
        return 0;
    }
    std::sort(calls.begin(), calls.end(), std::greater<double>());
    calls.resize(frames);
    return median(calls);
}

// The table over view sizes (--view): a warm-up run at the first size, then `rounds` rounds of
// ffmpeg's decode at the stream's rate (the yardstick: its CPU per picture) and one paced run
// at each size, in an order that turns by one size each round so that a slow spell of the
// machine is spread over the sizes. Per size: medians over the rounds.
int viewTable(const QStringList &views, int rounds, int pictures, const QString &sizeText, int fps, const QString &path,
              const QString &clip,
              const std::function<bool(const QString &, QHash<QString, double> *, const QString &)> &runChild)
{
    QTextStream out(stdout);
    const QRegularExpression sizePattern("^([1-9][0-9]*)x([1-9][0-9]*)$");
    for (const QString &view : views) {
        if (!sizePattern.match(view).hasMatch()) {
            QTextStream(stderr) << "--view takes sizes as WxH, separated by commas: " << view << "\n";
            return 2;
        }
    }
    if (views.isEmpty()) {
        QTextStream(stderr) << "--view needs at least one size\n";
        return 2;
    }
    out << "Video view sizes: " << sizeText << " at " << fps << " pictures/s, " << pictures
        << " pictures, paced, through the device window, drawing path "
        << (path.isEmpty() ? QString("automatic") : path) << "; " << rounds
        << " rounds after a warm-up, each (ffmpeg -threads 1 -re, then each view size)\n";
    out.flush();
    QHash<QString, double> figures;
    if (!runChild("paced", &figures, views.first())) {
        out << "warm-up: failed\n";
        return 1;
    }
    struct Column {
        QVector<double> cpuMs, shownShare, ratio;
        QSize viewShown;
        QString pathName;
    };
    QVector<Column> columns(views.size());
    QVector<double> yardstickMs;
    for (int round = 0; round < rounds; ++round) {
        FfmpegRun pacedCpu;
        if (!ffmpegRun(clip, {"-re", "-framerate", QString::number(fps)}, &pacedCpu)) {
            out << "round " << round + 1 << ": ffmpeg's paced decode failed\n";
            return 1;
        }
        const double ffmpegMs = pacedCpu.cpuSeconds * 1000 / pacedCpu.frames;
        yardstickMs << ffmpegMs;
        out << "round " << round + 1 << ": ffmpeg -re " << QString::number(ffmpegMs, 'f', 2) << " ms CPU per picture;";
        for (int turn = 0; turn < views.size(); ++turn) {
            const int index = (turn + round) % views.size();
            if (!runChild("paced", &figures, views[index])) {
                out << "\nround " << round + 1 << ", view " << views[index] << ": failed\n";
                return 1;
            }
            Column &column = columns[index];
            const double cpuMs = figures["cpu_ms_per_shown"];
            column.cpuMs << cpuMs;
            column.shownShare << (figures["received"] > 0 ? figures["shown"] / figures["received"] : 0);
            column.ratio << cpuMs / ffmpegMs;
            column.viewShown = QSize(int(figures["view_width"]), int(figures["view_height"]));
            column.pathName = figures["path"] == 1 ? "shader" : "raster";
            out << " " << views[index] << " " << QString::number(cpuMs, 'f', 2) << " ms (" << figures["shown"] << "/"
                << figures["received"] << ")";
            out.flush();
        }
        out << "\n";
    }
    out << "\n[medians over " << rounds << " rounds; ffmpeg -threads 1 -re: " << median(yardstickMs)
        << " ms CPU per picture]\n"
        << QString("%1 %2 %3 %4 %5 %6\n")
               .arg("view", -11)
               .arg("shown as", -11)
               .arg("path", -7)
               .arg("CPU ms/shown", 13)
               .arg("shown/sent", 11)
               .arg("/ ffmpeg -re", 13);
    for (int index = 0; index < views.size(); ++index) {
        const Column &column = columns[index];
        out << QString("%1 %2 %3 %4 %5 %6\n")
                   .arg(views[index], -11)
                   .arg(QString("%1x%2").arg(column.viewShown.width()).arg(column.viewShown.height()), -11)
                   .arg(column.pathName, -7)
                   .arg(median(column.cpuMs), 13, 'f', 2)
                   .arg(median(column.shownShare), 11, 'f', 3)
                   .arg(median(column.ratio), 13, 'f', 2);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    av_log_set_level(AV_LOG_ERROR);
    TestEnvironment environment;
    QCoreApplication::setOrganizationName("Teskra");
    QCoreApplication::setApplicationName("Teskra View");
    PaintEndApplication app(argc, argv);
    initTeskraResources();
    QLoggingCategory::setFilterRules("*.debug=false\n*.info=false\ndefault.debug=false");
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
    const QString glassesCores = option("--glasses-cores", "");
    if (path == "shader") {
        QYUVOpenGLWidget::setDefaultDrawingPath(QYUVOpenGLWidget::DrawingPath::Shader);
    } else if (path == "raster") {
        QYUVOpenGLWidget::setDefaultDrawingPath(QYUVOpenGLWidget::DrawingPath::Raster);
    }
    const int runAt = arguments.indexOf("--run");
    if (runAt > 0 && runAt + 3 < arguments.size()) {
        return runMode(arguments[runAt + 1], pictures, arguments[runAt + 2], arguments[runAt + 3], size, fps,
                       glassesCores);
    }

    QTemporaryDir work;
    QTextStream out(stdout);
    const QString clip = work.path() + "/clip.h264";
    auto runChild = [&](const QString &mode, QHash<QString, double> *figures, const QString &view = QString()) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!view.isEmpty()) {
            QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
            childEnvironment.insert("TESKRA_BENCH_VIEW", view);
            child.setProcessEnvironment(childEnvironment);
        }
        QStringList childArguments{"--pictures", QString::number(pictures),
                                   "--size",     sizeText,
                                   "--fps",      QString::number(fps),
                                   "--run",      mode,
                                   clip,         work.path()};
        if (!path.isEmpty()) {
            childArguments << "--path" << path;
        }
        if (!glassesCores.isEmpty()) {
            childArguments << "--glasses-cores" << glassesCores;
        }
        child.start(QCoreApplication::applicationFilePath(), childArguments);
        if (!child.waitForFinished(300000) || child.exitCode() != 0) {
            return false;
        }
        *figures = parseFigures(child.readAllStandardOutput());
        return true;
    };
    if (arguments.contains("--view")) {
        // --view alone (last, or before another option) measures the default sizes.
        const QString defaultViews = "960x540,1000x563,1280x720,1657x932,1920x1080";
        QString views = option("--view", defaultViews);
        if (views.startsWith("--")) {
            views = defaultViews;
        }
        return viewTable(views.split(',', Qt::SkipEmptyParts), rounds, pictures, sizeText, fps, path, clip, runChild);
    }
    out << "Video pipeline benchmark: " << sizeText << " at " << fps << " pictures/s, " << pictures
        << " pictures, x264 ultrafast/zerolatency, pre-encoded, through the device window; view "
        << qEnvironmentVariable("TESKRA_BENCH_VIEW", "960x540") << ", drawing path "
        << (path.isEmpty() ? QString("automatic") : path) << "; " << rounds
        << " rounds after a warm-up, each (paced, ffmpeg, unpaced, ffmpeg)\n";

    QVector<double> cpuRatio, rateRatio, latencyRatio, pacedLatencyRatio, pacedDecodeMs, pacedCpuMs, pacedCpuRatio,
        dropped, latency, latencyP99, cpuShown, ffmpegMs, unpacedRate, rss;
    double pathCode = 0;
    QSize viewShown;
    for (int round = -1; round < rounds; ++round) {
        QHash<QString, double> paced, unpaced;
        FfmpegRun first, second;
        if (!runChild("paced", &paced) || !ffmpegRun(clip, {}, &first) || !runChild("unpaced", &unpaced) ||
            !ffmpegRun(clip, {}, &second)) {
            out << "round " << round + 1 << ": failed\n";
            return 1;
        }
        if (round < 0) {
            continue; // warm-up: caches, the clip, the driver
        }
        const double ffmpegPacedMs = ffmpegPacedDecodeMs(clip, fps);
        if (ffmpegPacedMs <= 0) {
            out << "round " << round + 1 << ": ffmpeg's paced decode failed\n";
            return 1;
        }
        // ffmpeg's CPU when it reads the clip at the stream's rate, in a run of its own: the
        // per-call lines of -benchmark_all cost CPU of their own.
        FfmpegRun pacedCpu;
        if (!ffmpegRun(clip, {"-re", "-framerate", QString::number(fps)}, &pacedCpu)) {
            out << "round " << round + 1 << ": ffmpeg's paced decode failed\n";
            return 1;
        }
        const double ffmpegPacedCpuMs = pacedCpu.cpuSeconds * 1000 / pacedCpu.frames;
        pacedDecodeMs << ffmpegPacedMs;
        pacedLatencyRatio << paced["latency_median_ms"] / ffmpegPacedMs;
        pacedCpuMs << ffmpegPacedCpuMs;
        pacedCpuRatio << paced["cpu_ms_per_shown"] / ffmpegPacedCpuMs;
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
        rss << paced["peak_rss_mib"];
        pathCode = paced["path"];
        viewShown = QSize(int(paced["view_width"]), int(paced["view_height"]));
        out << QString("round %1: paced received/decoded/shown %2/%3/%4 (from the first picture: shown %14, skipped "
                       "%15, refused %16, dropped before decoding %17), dropped %5, latency median %6 ms p99 %7 ms, "
                       "CPU %8 ms per shown picture; ffmpeg %9 ms CPU per picture, %12 ms per paced picture's decode, "
                       "%13 ms CPU per paced picture; "
                       "unpaced %10/s against ffmpeg %11/s\n")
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
                   .arg(ffmpegRate, 0, 'f', 1)
                   .arg(ffmpegPacedMs, 0, 'f', 2)
                   .arg(ffmpegPacedCpuMs, 0, 'f', 2)
                   .arg(paced["shown_from_first"])
                   .arg(paced["skipped"])
                   .arg(paced["refused"])
                   .arg(paced["dropped_before_decode"]);
    }
    out << "\n[medians over " << rounds << " rounds; drawing path " << (pathCode == 1 ? "shader" : "raster")
        << ", view " << viewShown.width() << "x" << viewShown.height() << "]\n"
        << "  paced: dropped " << median(dropped) << " of " << pictures
        << " (every picture sent that did not reach the screen), latency last byte -> end of paint median "
        << median(latency) << " ms (p99 " << median(latencyP99) << " ms)\n"
        << "  paced: CPU per shown picture " << median(cpuShown) << " ms, peak RSS " << median(rss) << " MiB\n"
        << "  ffmpeg -threads 1: " << median(ffmpegMs) << " ms CPU per picture\n"
        << "  CPU per shown picture / ffmpeg decode (median of pair ratios): " << median(cpuRatio) << "\n"
        << "  median latency / ffmpeg decode time (median of pair ratios): " << median(latencyRatio) << "\n"
        << "  ffmpeg -threads 1 -re (pictures at " << fps << "/s): median decode " << median(pacedDecodeMs)
        << " ms per picture; median latency / that (median of pair ratios): " << median(pacedLatencyRatio) << "\n"
        << "  ffmpeg -threads 1 -re: " << median(pacedCpuMs)
        << " ms CPU per picture; CPU per shown picture / that (median of pair ratios): " << median(pacedCpuRatio)
        << "\n"
        << "  unpaced rate " << median(unpacedRate)
        << "/s; / ffmpeg rate (median of pair ratios): " << median(rateRatio) << "\n";
    return 0;
}
