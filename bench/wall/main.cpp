// Opens N simulated units (1280x720 at 30 pictures/s each) through the device registry, as
// "VIEW" does, one after another, with their device windows cascaded; then measures two
// periods and prints for each: shown pictures per second per device window and per tile
// (minimum, median, maximum), CPU time of this process per second of wall time (1.0 = one
// core busy) and resident memory:
// - windows: the device windows alone;
// - wall: the wall open as well, at WxH over the windows (which it then covers).
//
//   bench_wall [--units 17] [--seconds S] [--size 1920x1080] [--path shader|raster]
//              [--glasses-cores LIST]   the simulated glasses run on these cores (taskset list)
// Run under an X server of at least the wall's size, in a network namespace of its own
// (port 27183), e.g. taskset -c 0,1 bench_wall --glasses-cores 2-14.
#include "../common/benchsupport.h"
#include "../common/pinnedglasses.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "devicewindow/walltile.h"
#include "devicewindow/wallwindow.h"
#include "resources/resourceinit.h"
#include "video/qyuvopenglwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QTextStream>

#include <algorithm>
#include <functional>

namespace {

using benchsupport::cpuSeconds;
using benchsupport::pause;
using benchsupport::residentKiB;

QYUVOpenGLWidget *viewOf(Device *device)
{
    VideoForm *form = device ? DeviceSession::windowOf(device) : nullptr;
    return form ? form->findChild<QYUVOpenGLWidget *>("videoWidget") : nullptr;
}

QString spread(QVector<double> values)
{
    if (values.isEmpty()) {
        return "none";
    }
    std::sort(values.begin(), values.end());
    return QString("min %1 median %2 max %3")
        .arg(values.first(), 0, 'f', 1)
        .arg(values[values.size() / 2], 0, 'f', 1)
        .arg(values.last(), 0, 'f', 1);
}

struct Period {
    QVector<double> windowRates;
    QVector<double> tileRates;
    double cores = 0;
    long residentKiB = 0;
};

// Counts the shown pictures of the windows and (when there is a wall) the tiles over a period.
Period measure(const QList<QPointer<Device>> &devices, int seconds)
{
    const auto counts = [&devices]() {
        QVector<quint64> windows;
        QVector<quint64> tiles;
        WallWindow *wall = WallWindow::current();
        for (const QPointer<Device> &device : devices) {
            QYUVOpenGLWidget *view = viewOf(device);
            windows << (view ? view->shownPictures() : 0);
            WallTile *tile = wall ? wall->tileOf(device) : nullptr;
            tiles << (tile ? tile->shownPictures() : 0);
        }
        return qMakePair(windows, tiles);
    };
    const auto before = counts();
    const double cpuStart = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    pause(seconds * 1000);
    const double elapsed = clock.elapsed() / 1000.0;
    Period period;
    period.cores = (cpuSeconds() - cpuStart) / elapsed;
    const auto after = counts();
    for (int i = 0; i < devices.size(); ++i) {
        period.windowRates << (after.first[i] - before.first[i]) / elapsed;
        if (WallWindow::current()) {
            period.tileRates << (after.second[i] - before.second[i]) / elapsed;
        }
    }
    period.residentKiB = residentKiB();
    return period;
}

int runWall(int units, int seconds, const QSize &wallSize, const QString &glassesCores)
{
    SimulatedAdb sim;
    sim.install();
    if (!benchsupport::pinGlasses(glassesCores, sim.state())) {
        QTextStream(stderr) << "cannot pin the simulated glasses\n";
        return 1;
    }
    for (int i = 0; i < units; ++i) {
        sim.addUsbUnit(QString("WALL%1").arg(i, 2, 10, QChar('0')), "Bench_Unit",
                       {{"name", "Bench_Unit"}, {"width", 1280}, {"height", 720}});
    }
    pause(300);
    const long baseKiB = residentKiB();
    DeviceSession::install();
    DeviceManage registry;
    QList<QPointer<Device>> devices;
    int failed = 0;
    for (int i = 0; i < units; ++i) {
        Device::DeviceParams params;
        params.serial = QString("WALL%1").arg(i, 2, 10, QChar('0'));
        params.deviceLabel = params.serial;
        params.mirroring.maxSize = 1280;
        params.mirroring.maxFps = 30;
        QElapsedTimer opening;
        opening.start();
        if (!registry.connectDevice(params)) {
            ++failed;
            continue;
        }
        QPointer<Device> device = registry.device(params.serial);
        while (device && opening.elapsed() < 30000 && !(viewOf(device) && viewOf(device)->shownPictures() > 0)) {
            pause(10);
        }
        if (!viewOf(device) || viewOf(device)->shownPictures() == 0) {
            ++failed;
            continue;
        }
        // Cascaded, so that each window keeps a part of itself in view.
        DeviceSession::windowOf(device)->move(devices.size() * 48, devices.size() * 24);
        devices << device;
    }
    pause(1000);
    const Period windows = measure(devices, seconds);

    WallWindow *wall = WallWindow::showWall();
    wall->move(0, 0);
    wall->resize(wallSize);
    pause(1000);
    const Period withWall = measure(devices, seconds);
    QSize tileSize;
    if (!devices.isEmpty()) {
        if (WallTile *tile = wall->tileOf(devices.first())) {
            tileSize = tile->pictureRect().size();
        }
    }

    QTextStream out(stdout);
    out << QString("units %1 (opened %2, failed %3), 1280x720 at 30/s, drawing path %4\n")
               .arg(units)
               .arg(devices.size())
               .arg(failed)
               .arg(devices.isEmpty() || !viewOf(devices.first())
                        ? QString("-")
                        : QString(viewOf(devices.first())->drawingPath() == QYUVOpenGLWidget::DrawingPath::Shader
                                      ? "shader"
                                      : "raster"));
    out << QString("  windows alone: shown/s per window %1; CPU %2 cores; RSS %3 MiB over the start\n")
               .arg(spread(windows.windowRates))
               .arg(windows.cores, 0, 'f', 2)
               .arg((windows.residentKiB - baseKiB) / 1024.0, 0, 'f', 1);
    out << QString("  with the wall at %1x%2 (tiles %3x%4): shown/s per tile %5; per window %6; CPU %7 cores; "
                   "RSS %8 MiB more than the windows alone\n")
               .arg(wallSize.width())
               .arg(wallSize.height())
               .arg(tileSize.width())
               .arg(tileSize.height())
               .arg(spread(withWall.tileRates))
               .arg(spread(withWall.windowRates))
               .arg(withWall.cores, 0, 'f', 2)
               .arg((withWall.residentKiB - windows.residentKiB) / 1024.0, 0, 'f', 1);
    out.flush();
    wall->close();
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
    if (option("--path", "") == "shader") {
        QYUVOpenGLWidget::setDefaultDrawingPath(QYUVOpenGLWidget::DrawingPath::Shader);
    } else if (option("--path", "") == "raster") {
        QYUVOpenGLWidget::setDefaultDrawingPath(QYUVOpenGLWidget::DrawingPath::Raster);
    }
    const QString sizeText = option("--size", "1920x1080");
    const QSize wallSize(sizeText.section('x', 0, 0).toInt(), sizeText.section('x', 1, 1).toInt());
    const int units = option("--units", "17").toInt();
    const int seconds = option("--seconds", "15").toInt();
    if (wallSize.isEmpty() || units < 1 || seconds < 1) {
        QTextStream(stderr) << "usage: bench_wall [--units N] [--seconds S] [--size WxH] [--path shader|raster] "
                               "[--glasses-cores LIST]\n";
        return 2;
    }
    return runWall(units, seconds, wallSize, benchsupport::glassesCoresOption(args));
}
