// Opens simulated units through the device registry, as "VIEW" does, and prints:
// - the time from the request to the first picture painted in the device window
//   (median and worst over several runs);
// - the resident memory of this process with one and with five connections open, opened
//   one after another.
// Run under an X server: xvfb-run -a build/bench/device/bench_device [runs]
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"
#include "video/qyuvopenglwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

long residentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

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

// Opens one unit and waits for its first painted picture; returns the milliseconds or -1.
qint64 openAndWait(DeviceManage &registry, const QString &serial)
{
    QElapsedTimer clock;
    PaintProbe probe;
    probe.clock = &clock;
    Device::DeviceParams params;
    params.serial = serial;
    params.maxSize = 1080;
    clock.start();
    if (!registry.connectDevice(params)) {
        return -1;
    }
    QPointer<Device> device = registry.device(serial);
    auto *view = device->window()->findChild<QYUVOpenGLWidget *>("videoWidget");
    view->installEventFilter(&probe);
    while (!probe.painted && clock.elapsed() < 20000 && device) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (device && view) {
        view->removeEventFilter(&probe);
    }
    return probe.painted ? probe.paintedAtMs : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication::setOrganizationName("Teskra");
    QCoreApplication::setApplicationName("Teskra View");
    QApplication app(argc, argv);
    initTeskraResources();
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt() : 10;

    SimulatedAdb sim;
    sim.install();
    const QJsonObject glasses{{"name", "Bench_Unit"}, {"width", 1920}, {"height", 1080}};
    for (int i = 0; i < 5; ++i) {
        sim.addUsbUnit(QString("BENCH%1").arg(i), "Bench_Unit", glasses);
    }

    // Time to first picture: open and close the same unit several times.
    QList<qint64> times;
    {
        DeviceManage registry;
        for (int run = 0; run < runs; ++run) {
            const qint64 ms = openAndWait(registry, "BENCH0");
            if (ms >= 0) {
                times << ms;
            }
            registry.closeAllDevices();
            QTest::qWait(100);
        }
    }
    std::sort(times.begin(), times.end());
    if (times.isEmpty()) {
        std::printf("no picture was shown\n");
        return 1;
    }
    std::printf("open to first picture painted: %lld runs, median %lld ms, min %lld ms, max %lld ms\n",
                static_cast<long long>(times.size()), static_cast<long long>(times.at(times.size() / 2)),
                static_cast<long long>(times.first()), static_cast<long long>(times.last()));

    // Memory per connection: settle, then open units one after another.
    QTest::qWait(500);
    const long base = residentKiB();
    DeviceManage registry;
    QList<long> resident;
    for (int i = 0; i < 5; ++i) {
        if (openAndWait(registry, QString("BENCH%1").arg(i)) < 0) {
            std::printf("unit %d showed no picture\n", i);
            return 1;
        }
        QTest::qWait(1000); // steady streaming
        resident << residentKiB();
    }
    std::printf("resident memory: %ld KiB with no connection\n", base);
    std::printf("  1 connection: %ld KiB (+%ld KiB)\n", resident.first(), resident.first() - base);
    std::printf("  5 connections: %ld KiB (+%ld KiB, %ld KiB per connection)\n", resident.last(),
                resident.last() - base, (resident.last() - base) / 5);
    registry.closeAllDevices();
    return 0;
}
