// Opens N simulated units (1280x720 at 30 pictures/s each) through the device registry, as
// "VIEW" does, one after another, with their device windows cascaded; then measures two
// periods and prints for each: shown pictures per second per device window and per tile
// (minimum, median, maximum), CPU time of this process per second of wall time (1.0 = one
// core busy), resident memory, and a mouse press -> the bytes read by the first unit (median,
// p99; the method of bench_scale: the unit notes when each control message arrived), the
// presses spread over the period while every unit streams:
// - windows: the device windows alone, pressed on the first unit's window;
// - wall: the wall open as well, at WxH over the windows (which it then covers), pressed on
//   the first unit's tile.
//
//   bench_wall [--units 17] [--seconds S] [--size 1920x1080] [--path shader|raster]
//              [--presses N]            presses per period (100)
//              [--mixed]                every second unit in portrait (720x1280)
//              [--screenshot FILE]      at the end, a grab of the wall with its frame (PNG)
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
#include <QFile>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTextStream>

#include <algorithm>
#include <functional>

namespace {

using benchsupport::cpuSeconds;
using benchsupport::monotonicNs;
using benchsupport::pause;
using benchsupport::quantile;
using benchsupport::residentKiB;
using benchsupport::waitForPressArrival;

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
    QVector<double> pressMs;
    int lost = 0;
};

// Where presses go: a widget and a point of it, looked up anew for each press (null: none).
using PressTarget = std::function<QWidget *(QPoint *at)>;

// The first unit's control messages as it noted their arrival.
struct Arrivals {
    QFile file;
    QByteArray partial;
};

// Counts the shown pictures of the windows and (when there is a wall) the tiles over a period,
// with `presses` presses on the target spread over it, each timed to its arrival at the unit.
Period measure(const QList<QPointer<Device>> &devices, int seconds, int presses, const PressTarget &target,
               Arrivals *arrivals)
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
    Period period;
    const int periodMs = seconds * 1000;
    for (int i = 0; i < presses; ++i) {
        QPoint at;
        QWidget *widget = target(&at);
        if (!widget) {
            ++period.lost;
            continue;
        }
        const qint64 sent = monotonicNs();
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        const qint64 arrived = waitForPressArrival(&arrivals->file, &arrivals->partial, 5000);
        if (arrived < 0) {
            ++period.lost;
        } else {
            period.pressMs << (arrived - sent) / 1e6;
        }
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
        const qint64 next = qint64(i + 1) * periodMs / presses;
        pause(int(qMax<qint64>(1, next - clock.elapsed())));
    }
    pause(int(qMax<qint64>(0, periodMs - clock.elapsed())));
    const double elapsed = clock.elapsed() / 1000.0;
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

QString pressLine(const Period &period)
{
    return QString("click -> touch median %1 ms p99 %2 ms (%3 presses, %4 lost)")
        .arg(quantile(period.pressMs, 0.5), 0, 'f', 3)
        .arg(quantile(period.pressMs, 0.99), 0, 'f', 3)
        .arg(period.pressMs.size())
        .arg(period.lost);
}

struct Options {
    int units = 17;
    int seconds = 15;
    int presses = 100;
    QSize wallSize;
    bool mixed = false;
    QString screenshot;
    QString glassesCores;
};

// A grab of the screen where the window and its frame (the window manager's title bar) lie.
bool saveFramedGrab(QWidget *window, const QString &path)
{
    QScreen *screen = window->screen();
    const QRect frame = window->frameGeometry();
    const QImage shot = screen->grabWindow(0).toImage();
    const double toPixels = double(shot.width()) / screen->geometry().width();
    const QRect outer(qRound(frame.x() * toPixels), qRound(frame.y() * toPixels), qRound(frame.width() * toPixels),
                      qRound(frame.height() * toPixels));
    return shot.copy(outer).save(path, "PNG");
}

int runWall(const Options &options)
{
    const int units = options.units;
    const int seconds = options.seconds;
    const QSize wallSize = options.wallSize;
    SimulatedAdb sim;
    sim.install();
    if (!benchsupport::pinGlasses(options.glassesCores, sim.state())) {
        QTextStream(stderr) << "cannot pin the simulated glasses\n";
        return 1;
    }
    Arrivals arrivals;
    arrivals.file.setFileName(sim.state() + "/arrivals.txt");
    for (int i = 0; i < units; ++i) {
        const bool portrait = options.mixed && i % 2 == 1;
        QJsonObject glasses{
            {"name", "Bench_Unit"}, {"width", portrait ? 720 : 1280}, {"height", portrait ? 1280 : 720}};
        if (i == 0) {
            glasses.insert("controlTimingFile", arrivals.file.fileName());
        }
        sim.addUsbUnit(QString("WALL%1").arg(i, 2, 10, QChar('0')), "Bench_Unit", glasses);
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
    const QPointer<Device> first = devices.isEmpty() ? nullptr : devices.first();
    const Period windows = measure(
        devices, seconds, options.presses,
        [&first](QPoint *at) -> QWidget * {
            VideoForm *form = first ? DeviceSession::windowOf(first) : nullptr;
            QYUVOpenGLWidget *view = viewOf(first);
            if (!form || !view) {
                return nullptr;
            }
            *at = view->mapTo(form, QPoint(view->width() / 2, view->height() / 2));
            return form;
        },
        &arrivals);

    WallWindow *wall = WallWindow::showWall();
    wall->move(0, 0);
    wall->resize(wallSize);
    pause(1000);
    const Period withWall = measure(
        devices, seconds, options.presses,
        [&first, wall](QPoint *at) -> QWidget * {
            WallTile *tile = first ? wall->tileOf(first) : nullptr;
            if (!tile) {
                return nullptr;
            }
            *at = tile->pictureRect().center();
            return tile;
        },
        &arrivals);
    QSize tileSize;
    if (!devices.isEmpty()) {
        if (WallTile *tile = wall->tileOf(devices.first())) {
            tileSize = tile->pictureRect().size();
        }
    }

    QTextStream out(stdout);
    out << QString("units %1 (opened %2, failed %3), %4 at 30/s, drawing path %5\n")
               .arg(units)
               .arg(devices.size())
               .arg(failed)
               .arg(options.mixed ? "1280x720 and 720x1280" : "1280x720")
               .arg(devices.isEmpty() || !viewOf(devices.first())
                        ? QString("-")
                        : QString(viewOf(devices.first())->drawingPath() == QYUVOpenGLWidget::DrawingPath::Shader
                                      ? "shader"
                                      : "raster"));
    out << QString("  windows alone: shown/s per window %1; CPU %2 cores; RSS %3 MiB over the start (%4 MiB in "
                   "all); %5 on the first window\n")
               .arg(spread(windows.windowRates))
               .arg(windows.cores, 0, 'f', 2)
               .arg((windows.residentKiB - baseKiB) / 1024.0, 0, 'f', 1)
               .arg(windows.residentKiB / 1024.0, 0, 'f', 1)
               .arg(pressLine(windows));
    out << QString("  with the wall at %1x%2 (tiles %3x%4): shown/s per tile %5; per window %6; CPU %7 cores; "
                   "RSS %8 MiB more than the windows alone (%9 MiB in all); %10 on the first tile\n")
               .arg(wallSize.width())
               .arg(wallSize.height())
               .arg(tileSize.width())
               .arg(tileSize.height())
               .arg(spread(withWall.tileRates))
               .arg(spread(withWall.windowRates))
               .arg(withWall.cores, 0, 'f', 2)
               .arg((withWall.residentKiB - windows.residentKiB) / 1024.0, 0, 'f', 1)
               .arg(withWall.residentKiB / 1024.0, 0, 'f', 1)
               .arg(pressLine(withWall));
    out.flush();
    bool shotFailed = false;
    if (!options.screenshot.isEmpty()) {
        // Brought to the front (its title bar active), with fresh pictures in every tile. Placed
        // again now that it is framed: the first placement, made before the window manager
        // had framed it, may have put its title bar above the screen.
        wall->move(0, 0);
        wall->raise();
        wall->activateWindow();
        pause(1000);
        shotFailed = !saveFramedGrab(wall, options.screenshot);
        if (shotFailed) {
            QTextStream(stderr) << "cannot save " << options.screenshot << '\n';
        }
    }
    wall->close();
    registry.closeAllDevices();
    pause(500);
    return failed == 0 && !shotFailed && windows.lost == 0 && withWall.lost == 0 ? 0 : 1;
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
    Options options;
    options.wallSize = QSize(sizeText.section('x', 0, 0).toInt(), sizeText.section('x', 1, 1).toInt());
    options.units = option("--units", "17").toInt();
    options.seconds = option("--seconds", "15").toInt();
    options.presses = option("--presses", "100").toInt();
    options.mixed = args.contains("--mixed");
    options.screenshot = option("--screenshot", "");
    options.glassesCores = benchsupport::glassesCoresOption(args);
    if (options.wallSize.isEmpty() || options.units < 1 || options.seconds < 1 || options.presses < 0) {
        QTextStream(stderr) << "usage: bench_wall [--units N] [--seconds S] [--size WxH] [--path shader|raster] "
                               "[--presses N] [--mixed] [--screenshot FILE] [--glasses-cores LIST]\n";
        return 2;
    }
    return runWall(options);
}
