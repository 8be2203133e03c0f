// Opens N simulated units (1280x720 at 30 pictures/s each by default) through the device
// registry, as "VIEW" does, one after another, then for a measuring period prints:
// - per unit, pictures per second the glasses sent (their count file), the connection
//   received, decoded and showed (its counters), and the glasses' encoding time per picture
//   and CPU; then the minimum, median and maximum of each over the units, so that a
//   shortfall can be placed on the glasses' side (sent) or on this side (the rest);
// - shown pictures per second per unit (minimum and median), from the views' counters;
// - CPU time of this process per second of wall time (1.0 = one core busy);
// - resident memory per unit (growth over the process before the first opening / N);
// - mouse press on the first unit's window -> bytes read by that unit (median, p99).
// Openings that fail are counted.
//
//   bench_scale [--units 1,4,8,17] [--seconds S] [--presses N] [--path shader|raster]
//               [--size WxH] [--fps N]
//               [--glasses-cores LIST]   the simulated glasses run on these cores (taskset list)
// Run under an X server, in a network namespace of its own (port 27183).
#include "../common/benchsupport.h"
#include "../common/pinnedglasses.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"
#include "video/qyuvopenglwidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using benchsupport::cpuSeconds;
using benchsupport::monotonicNs;
using benchsupport::pause;
using benchsupport::quantile;
using benchsupport::residentKiB;
using benchsupport::waitForPressArrival;

// CPU time of the calling thread so far.
double threadCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Seconds that threads of this process were ready to run but waited for a core (the
// kernel's schedstat): `guiThread` the calling thread's, otherwise all threads' together.
// Other processes on the same cores make it grow; -1 without schedstat.
double runQueueWaitSeconds(bool guiThread)
{
    auto waitOf = [](const QString &path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return -1.0;
        }
        const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
        return fields.size() >= 2 ? fields[1].toDouble() / 1e9 : -1.0;
    };
    if (guiThread) {
        return waitOf(QStringLiteral("/proc/thread-self/schedstat"));
    }
    double total = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        total += qMax(0.0, waitOf(QStringLiteral("/proc/self/task/") + task + QStringLiteral("/schedstat")));
    }
    return total;
}

// CPU time of the X server that DISPLAY names (its lock file tells its process), or -1.
double xServerCpuSeconds()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    const int colon = display.lastIndexOf(':');
    QFile lock(QString("/tmp/.X%1-lock").arg(display.mid(colon + 1).section('.', 0, 0)));
    if (colon < 0 || !lock.open(QIODevice::ReadOnly)) {
        return -1;
    }
    QFile stat(QString("/proc/%1/stat").arg(lock.readAll().trimmed().toLongLong()));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // Fields 14 and 15 (user, system time in clock ticks) after the ") " that ends the name.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return -1;
    }
    return (fields[11].toDouble() + fields[12].toDouble()) / sysconf(_SC_CLK_TCK);
}

// What one unit's glasses had sent at a moment (their count file), and what its connection
// had counted then.
struct UnitCounts {
    bool hasGlasses = false; // the count file was there and complete
    quint64 sent = 0;
    qint64 atNs = 0;
    qint64 encodeMs = 0;
    qint64 cpuMs = 0;
    VideoStats stats;
};

UnitCounts readCounts(const QString &countFile, Device *device)
{
    UnitCounts counts;
    QFile file(countFile);
    if (file.open(QIODevice::ReadOnly)) {
        int fields = 0;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() != 2) {
                continue;
            }
            const qint64 value = words[1].toLongLong();
            if (words[0] == "sent") {
                counts.sent = static_cast<quint64>(value);
            } else if (words[0] == "at_ns") {
                counts.atNs = value;
            } else if (words[0] == "encode_ms") {
                counts.encodeMs = value;
            } else if (words[0] == "cpu_ms") {
                counts.cpuMs = value;
            } else {
                continue;
            }
            ++fields;
        }
        counts.hasGlasses = fields == 4;
    }
    counts.stats = device ? device->videoStats() : VideoStats();
    return counts;
}

// Minimum, median and maximum of `values`, "min/median/max" with `decimals` decimals.
QString spread(QVector<double> values, int decimals = 1)
{
    if (values.isEmpty()) {
        return QStringLiteral("-");
    }
    std::sort(values.begin(), values.end());
    return QString("%1/%2/%3")
        .arg(values.first(), 0, 'f', decimals)
        .arg(values[values.size() / 2], 0, 'f', decimals)
        .arg(values.last(), 0, 'f', decimals);
}

QYUVOpenGLWidget *viewOf(Device *device)
{
    VideoForm *form = device ? DeviceSession::windowOf(device) : nullptr;
    return form ? form->findChild<QYUVOpenGLWidget *>("videoWidget") : nullptr;
}

int runScale(int units, int seconds, int presses, const QString &glassesCores, QSize size, int fps)
{
    SimulatedAdb sim;
    sim.install();
    if (!benchsupport::pinGlasses(glassesCores, sim.state())) {
        QTextStream(stderr) << "cannot pin the simulated glasses\n";
        return 1;
    }
    const QString arrivals = sim.state() + "/arrivals.txt";
    auto serialOf = [](int i) { return QString("SCALE%1").arg(i, 2, 10, QChar('0')); };
    auto countFileOf = [&sim](const QString &serial) { return sim.state() + "/sent-" + serial + ".txt"; };
    for (int i = 0; i < units; ++i) {
        QJsonObject glasses{{"name", "Bench_Unit"},
                            {"width", size.width()},
                            {"height", size.height()},
                            {"countFile", countFileOf(serialOf(i))}};
        if (i == 0) {
            glasses.insert("controlTimingFile", arrivals);
        }
        sim.addUsbUnit(serialOf(i), "Bench_Unit", glasses);
    }
    pause(300);
    const long baseKiB = residentKiB();

    DeviceSession::install();

    DeviceManage registry;
    QList<QPointer<Device>> devices;
    QStringList serials; // of devices, in the same order
    int failed = 0;
    QElapsedTimer openingClock;
    qint64 lastOpeningMs = 0;
    long firstUnitKiB = -1;
    for (int i = 0; i < units; ++i) {
        Device::DeviceParams params;
        params.serial = serialOf(i);
        params.mirroring.maxSize = static_cast<quint16>(qMax(size.width(), size.height()));
        params.mirroring.maxFps = static_cast<quint32>(fps);
        openingClock.start();
        if (!registry.connectDevice(params)) {
            ++failed;
            continue;
        }
        QPointer<Device> device = registry.device(params.serial);
        while (device && openingClock.elapsed() < 30000) {
            QYUVOpenGLWidget *view = viewOf(device);
            if (view && view->shownPictures() > 0) {
                break;
            }
            pause(10);
        }
        QYUVOpenGLWidget *view = viewOf(device);
        if (!view || view->shownPictures() == 0) {
            ++failed;
            continue;
        }
        lastOpeningMs = openingClock.elapsed();
        // Cascaded, so that each window keeps a part of itself in view: a window that others
        // cover completely draws nothing.
        DeviceSession::windowOf(device)->move(devices.size() * 48, devices.size() * 24);
        devices << device;
        serials << params.serial;
        if (devices.size() == 1) {
            pause(500);
            firstUnitKiB = residentKiB();
        }
    }
    pause(1000);

    QVector<quint64> shownBefore;
    QVector<UnitCounts> countsBefore;
    // Skipped pictures the view took and replaced before a paint (the rest of the skipped ones
    // were replaced in the frame buffer before the view took them).
    QVector<int> skippedInView(devices.size(), 0);
    for (int i = 0; i < devices.size(); ++i) {
        QYUVOpenGLWidget *view = viewOf(devices[i]);
        shownBefore << (view ? view->shownPictures() : 0);
        countsBefore << readCounts(countFileOf(serials[i]), devices[i]);
        if (view) {
            QObject::connect(view, &QYUVOpenGLWidget::pictureSkipped, view,
                             [&skippedInView, i]() { ++skippedInView[i]; });
        }
    }
    const double cpuStart = cpuSeconds();
    const double guiCpuStart = threadCpuSeconds();
    const double xCpuStart = xServerCpuSeconds();
    const double guiWaitStart = runQueueWaitSeconds(true);
    const double waitStart = runQueueWaitSeconds(false);
    QElapsedTimer wall;
    wall.start();

    // Presses on the first unit spread over the period; the rest of the time streams.
    QVector<double> pressMs;
    int lost = 0;
    QFile arrivalFile(arrivals);
    QByteArray partial;
    const int periodMs = seconds * 1000;
    for (int i = 0; i < presses && !devices.isEmpty() && devices.first(); ++i) {
        VideoForm *form = DeviceSession::windowOf(devices.first());
        QYUVOpenGLWidget *view = viewOf(devices.first());
        const QPoint at = view->mapTo(form, QPoint(view->width() / 2, view->height() / 2));
        const qint64 sent = monotonicNs();
        QMouseEvent press(QEvent::MouseButtonPress, at, form->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(form, &press);
        const qint64 arrived = waitForPressArrival(&arrivalFile, &partial, 5000);
        if (arrived < 0) {
            ++lost;
        } else {
            pressMs << (arrived - sent) / 1e6;
        }
        QMouseEvent release(QEvent::MouseButtonRelease, at, form->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(form, &release);
        const qint64 next = qint64(i + 1) * periodMs / presses;
        pause(int(qMax<qint64>(1, next - wall.elapsed())));
    }
    pause(int(qMax<qint64>(0, periodMs - wall.elapsed())));
    const double elapsed = wall.elapsed() / 1000.0;
    const double cpu = cpuSeconds() - cpuStart;
    const double guiCpu = threadCpuSeconds() - guiCpuStart;
    const double xCpuEnd = xServerCpuSeconds();
    const double xCpu = xCpuStart >= 0 && xCpuEnd >= 0 ? xCpuEnd - xCpuStart : -elapsed;
    // Threads that ended during the period take their wait with them: a lower bound.
    const double guiWait = runQueueWaitSeconds(true) - guiWaitStart;
    const double wait = runQueueWaitSeconds(false) - waitStart;

    QVector<double> rates;
    QVector<UnitCounts> countsAfter;
    for (int i = 0; i < devices.size(); ++i) {
        QYUVOpenGLWidget *view = viewOf(devices[i]);
        rates << (view ? (view->shownPictures() - shownBefore[i]) / elapsed : 0.0);
        countsAfter << readCounts(countFileOf(serials[i]), devices[i]);
    }
    const long residentNow = residentKiB();
    QTextStream out(stdout);

    // Per unit: what the glasses sent (over their own count file's times) beside what this
    // side received, decoded and showed (over the measuring period), and the glasses' cost.
    QVector<double> sentRates, receivedRates, decodedRates, shownRates, encodeMs, glassesCpuPerUnit;
    double glassesCpu = 0;
    for (int i = 0; i < devices.size(); ++i) {
        const UnitCounts &before = countsBefore[i];
        const UnitCounts &after = countsAfter[i];
        auto rate = [elapsed](quint64 from, quint64 to) { return (to - from) / elapsed; };
        const double received = rate(before.stats.received, after.stats.received);
        const double decoded = rate(before.stats.decoded, after.stats.decoded);
        const double shown = rate(before.stats.shown, after.stats.shown);
        receivedRates << received;
        decodedRates << decoded;
        shownRates << shown;
        QString glasses = QStringLiteral("glasses: no count file");
        const double glassesSeconds = (after.atNs - before.atNs) / 1e9;
        if (before.hasGlasses && after.hasGlasses && glassesSeconds > 0) {
            const quint64 sent = after.sent - before.sent;
            const double cores = (after.cpuMs - before.cpuMs) / 1000.0 / glassesSeconds;
            const double perPicture = sent ? double(after.encodeMs - before.encodeMs) / sent : 0;
            sentRates << sent / glassesSeconds;
            encodeMs << perPicture;
            glassesCpuPerUnit << cores;
            glassesCpu += cores;
            glasses = QString("sent/s %1, encode %2 ms per picture, CPU %3 cores")
                          .arg(sent / glassesSeconds, 0, 'f', 1)
                          .arg(perPicture, 0, 'f', 1)
                          .arg(cores, 0, 'f', 2);
        }
        const VideoStats &end = after.stats;
        const quint64 skipped = after.stats.skipped - before.stats.skipped;
        out << QString(
                   "  unit %1: %2; received/s %3, decoded/s %4, shown/s %5, skipped in the buffer/s %14, in the "
                   "view/s %15, catch-ups %16; since the start received %6 = decoded %7 + refused %8 + dropped %9 + "
                   "decoding %10, decoded = shown %11 + skipped %12 + pending %13\n")
                   .arg(serials[i])
                   .arg(glasses)
                   .arg(received, 0, 'f', 1)
                   .arg(decoded, 0, 'f', 1)
                   .arg(shown, 0, 'f', 1)
                   .arg(end.received)
                   .arg(end.decoded)
                   .arg(end.rejected)
                   .arg(end.dropped)
                   .arg(end.decoding)
                   .arg(end.shown)
                   .arg(end.skipped)
                   .arg(end.pending)
                   .arg(qMax<double>(0, double(skipped) - skippedInView[i]) / elapsed, 0, 'f', 1)
                   .arg(skippedInView[i] / elapsed, 0, 'f', 1)
                   .arg(after.stats.catchUps - before.stats.catchUps);
    }
    QYUVOpenGLWidget *firstView = devices.isEmpty() ? nullptr : viewOf(devices.first());
    const QSize viewSize = firstView ? firstView->size() : QSize();
    out << QString("units %1, per unit min/median/max: glasses sent/s %2, received/s %3, decoded/s %4, shown/s %5 "
                   "(%6 x %7 at %8/s, the first view %12 x %13); glasses encode %9 ms per picture, CPU %10 cores per "
                   "unit, %11 cores in all\n")
               .arg(units)
               .arg(spread(sentRates), spread(receivedRates), spread(decodedRates), spread(shownRates))
               .arg(size.width())
               .arg(size.height())
               .arg(fps)
               .arg(spread(encodeMs), spread(glassesCpuPerUnit, 2))
               .arg(glassesCpu, 0, 'f', 2)
               .arg(viewSize.width())
               .arg(viewSize.height());
    // Where this side's time goes: the GUI thread (taking, converting, painting), the rest of
    // the process (the stream threads: reading, decoding), the X server (putting the pictures).
    // Waiting for a core: the time this process's threads were ready but other work (other
    // processes on the same cores, each other) had the cores.
    out << QString("CPU in cores: this process %1 (GUI thread %2, other threads %3), X server %4 (-1: unknown); "
                   "ready but waiting for a core: GUI thread %5, all threads %6\n")
               .arg(cpu / elapsed, 0, 'f', 2)
               .arg(guiCpu / elapsed, 0, 'f', 2)
               .arg((cpu - guiCpu) / elapsed, 0, 'f', 2)
               .arg(xCpu / elapsed, 0, 'f', 2)
               .arg(guiWait / elapsed, 0, 'f', 2)
               .arg(wait / elapsed, 0, 'f', 2);
    out << QString("units %1 (opened %2, failed %3; last opening %4 ms): shown/s per unit min %5 median %6; "
                   "CPU %7 cores; RSS %8 MiB for the first unit, %13 MiB per further unit; press -> unit median %9 ms "
                   "p99 %10 ms (%11 presses, %12 lost)\n")
               .arg(units)
               .arg(devices.size())
               .arg(failed)
               .arg(lastOpeningMs)
               .arg(rates.isEmpty() ? 0 : *std::min_element(rates.begin(), rates.end()), 0, 'f', 1)
               .arg(quantile(rates, 0.5), 0, 'f', 1)
               .arg(cpu / elapsed, 0, 'f', 2)
               .arg((firstUnitKiB - baseKiB) / 1024.0, 0, 'f', 1)
               .arg(quantile(pressMs, 0.5), 0, 'f', 3)
               .arg(quantile(pressMs, 0.99), 0, 'f', 3)
               .arg(pressMs.size())
               .arg(lost)
               .arg(devices.size() > 1 ? (residentNow - firstUnitKiB) / 1024.0 / (devices.size() - 1) : 0.0, 0, 'f', 1);
    registry.closeAllDevices();
    pause(500);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication::setOrganizationName("Teskra");
    QCoreApplication::setApplicationName("Teskra View");
    QApplication app(argc, argv);
    initTeskraResources();
    QLoggingCategory::setFilterRules("*.debug=false\n*.info=false\ndefault.debug=false");
    const QStringList args = app.arguments();
    auto option = [&](const QString &name, const QString &fallback) {
        const int at = args.indexOf(name);
        return at > 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    const int seconds = option("--seconds", "20").toInt();
    if (option("--path", "") == "shader") {
        QYUVOpenGLWidget::setDefaultDrawingPath(QYUVOpenGLWidget::DrawingPath::Shader);
    } else if (option("--path", "") == "raster") {
        QYUVOpenGLWidget::setDefaultDrawingPath(QYUVOpenGLWidget::DrawingPath::Raster);
    }
    const int presses = option("--presses", "100").toInt();
    const QString sizeText = option("--size", "1280x720");
    const QSize size(sizeText.section('x', 0, 0).toInt(), sizeText.section('x', 1, 1).toInt());
    const int fps = option("--fps", "30").toInt();
    if (size.width() <= 0 || size.height() <= 0 || fps <= 0) {
        QTextStream(stderr) << "bad --size or --fps\n";
        return 2;
    }
    int result = 0;
    for (const QString &count : option("--units", "1,4,8,17").split(',')) {
        result |= runScale(count.toInt(), seconds, presses, benchsupport::glassesCoresOption(args), size, fps);
    }
    return result;
}
