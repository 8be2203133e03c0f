// Opens simulated units through the device registry, as "VIEW" does, and prints:
// - the time from the request to the first picture painted in the device window:
//   - cold: the first connection of a fresh process (drawing set-up, the first adb server,
//     libraries loaded on first use), over several processes;
//   - the first connection of this process, and the warm figure: the connections after it
//     (median, min, max);
// - the resident memory of this process with one and with five connections open, opened
//   one after another.
// The units stream at the size asked for (--size, the unit's screen; the longer side is
// the connection's maximum size).
// Run under an X server, in a network namespace of its own:
//   bench_device [--runs N] [--cold N] [--size WxH] [--fps N]
#include "../common/benchsupport.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"
#include "video/qyuvopenglwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

using benchsupport::residentKiB;

// Notes the first paint of a device window's picture.
class PaintProbe : public QObject
{
public:
    bool painted = false;
    qint64 paintedAtMs = -1;
    const QElapsedTimer *clock = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *view = qobject_cast<QYUVOpenGLWidget *>(watched);
        if (event->type() == QEvent::Paint && !painted && view && view->frameSize().isValid()) {
            painted = true;
            paintedAtMs = clock->elapsed();
        }
        return false;
    }
};

struct Request {
    QSize size{1920, 1080};
    int fps = 60;
};

// Opens one unit and waits for its first painted picture; returns the milliseconds or -1.
// `pictureSize` is set to the size of the pictures shown.
qint64 openAndWait(DeviceManage &registry, const QString &serial, const Request &request, QSize *pictureSize = nullptr)
{
    QElapsedTimer clock;
    PaintProbe probe;
    probe.clock = &clock;
    Device::DeviceParams params;
    params.serial = serial;
    params.mirroring.maxSize = static_cast<quint16>(qMax(request.size.width(), request.size.height()));
    params.mirroring.maxFps = static_cast<quint32>(request.fps);
    clock.start();
    if (!registry.connectDevice(params)) {
        return -1;
    }
    QPointer<Device> device = registry.device(serial);
    auto *view = DeviceSession::windowOf(device)->findChild<QYUVOpenGLWidget *>("videoWidget");
    view->installEventFilter(&probe);
    while (!probe.painted && clock.elapsed() < 20000 && device) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (device && view) {
        view->removeEventFilter(&probe);
        if (pictureSize) {
            *pictureSize = view->frameSize();
        }
    }
    return probe.painted ? probe.paintedAtMs : -1;
}

QString median(QList<qint64> times)
{
    if (times.isEmpty()) {
        return "no picture";
    }
    std::sort(times.begin(), times.end());
    return QString("median %1 ms, min %2 ms, max %3 ms (%4 runs)")
        .arg(times.at(times.size() / 2))
        .arg(times.first())
        .arg(times.last())
        .arg(times.size());
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication::setOrganizationName("Teskra");
    QCoreApplication::setApplicationName("Teskra View");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const QString &name, const QString &fallback) {
        const int at = args.indexOf(name);
        return at > 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    Request request;
    const QString sizeText = option("--size", "1920x1080");
    request.size = QSize(sizeText.section('x', 0, 0).toInt(), sizeText.section('x', 1, 1).toInt());
    request.fps = option("--fps", "60").toInt();
    const int runs = qMax(1, option("--runs", "10").toInt());
    const int coldRuns = option("--cold", "5").toInt();
    if (request.size.isEmpty() || request.fps <= 0) {
        std::fprintf(stderr, "usage: bench_device [--runs N] [--cold N] [--size WxH] [--fps N]\n");
        return 2;
    }

    // Cold: every run is a fresh process that opens one unit and prints its time.
    if (args.contains("--first-only")) {
        initTeskraResources();
        SimulatedAdb sim;
        sim.install();
        sim.addUsbUnit("BENCH0", "Bench_Unit",
                       {{"name", "Bench_Unit"}, {"width", request.size.width()}, {"height", request.size.height()}});
        DeviceSession::install();
        DeviceManage registry;
        const qint64 ms = openAndWait(registry, "BENCH0", request);
        registry.closeAllDevices();
        std::printf("%lld\n", static_cast<long long>(ms));
        return ms >= 0 ? 0 : 1;
    }
    QList<qint64> cold;
    for (int run = 0; run < coldRuns; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--first-only", "--size", sizeText, "--fps", QString::number(request.fps)});
        if (child.waitForFinished(60000) && child.exitCode() == 0) {
            cold << child.readAllStandardOutput().trimmed().toLongLong();
        }
    }

    initTeskraResources();
    SimulatedAdb sim;
    sim.install();
    const QJsonObject glasses{
        {"name", "Bench_Unit"}, {"width", request.size.width()}, {"height", request.size.height()}};
    for (int i = 0; i < 5; ++i) {
        sim.addUsbUnit(QString("BENCH%1").arg(i), "Bench_Unit", glasses);
    }

    // In this process: the first connection, then the same unit opened and closed again.
    qint64 first = -1;
    QList<qint64> warm;
    QSize shown;
    {
        DeviceSession::install();
        DeviceManage registry;
        for (int run = 0; run <= runs; ++run) {
            const qint64 ms = openAndWait(registry, "BENCH0", request, &shown);
            if (run == 0) {
                first = ms;
            } else if (ms >= 0) {
                warm << ms;
            }
            registry.closeAllDevices();
            QTest::qWait(100);
        }
    }
    if (first < 0 && warm.isEmpty()) {
        std::printf("no picture was shown\n");
        return 1;
    }
    std::printf("unit %dx%d at %d/s, pictures shown at %dx%d\n", request.size.width(), request.size.height(),
                request.fps, shown.width(), shown.height());
    std::printf("open to first picture painted:\n");
    std::printf("  cold (first connection of a fresh process): %s\n", qPrintable(median(cold)));
    std::printf("  first connection of this process: %lld ms\n", static_cast<long long>(first));
    std::printf("  warm (later connections): %s\n", qPrintable(median(warm)));

    // Memory per connection: settle, then open units one after another.
    QTest::qWait(500);
    const long base = residentKiB();
    DeviceSession::install();
    DeviceManage registry;
    QList<long> resident;
    for (int i = 0; i < 5; ++i) {
        if (openAndWait(registry, QString("BENCH%1").arg(i), request) < 0) {
            std::printf("unit %d showed no picture\n", i);
            return 1;
        }
        QTest::qWait(1000); // steady streaming
        resident << residentKiB();
    }
    std::printf("resident memory: %ld KiB with no connection\n", base);
    std::printf("  1 connection: %ld KiB (+%ld KiB)\n", resident.first(), resident.first() - base);
    std::printf("  5 connections: %ld KiB (+%ld KiB, %ld KiB per further connection)\n", resident.last(),
                resident.last() - base, (resident.last() - resident.first()) / 4);
    registry.closeAllDevices();
    return 0;
}
