// Opens N simulated units (1280x720 at 30 pictures/s each) through the device registry, as
// "VIEW" does, one after another, then for a measuring period prints:
// - shown pictures per second per unit (minimum and median), from the views' counters;
// - CPU time of this process per second of wall time (1.0 = one core busy);
// - resident memory per unit (growth over the process before the first opening / N);
// - mouse press on the first unit's window -> bytes read by that unit (median, p99).
// Openings that fail are counted.
//
//   bench_scale [--units 1,4,8,17] [--seconds S] [--presses N] [--path shader|raster]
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

namespace {

using benchsupport::cpuSeconds;
using benchsupport::monotonicNs;
using benchsupport::pause;
using benchsupport::residentKiB;

double quantile(QVector<double> values, double q)
{
    if (values.isEmpty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[qBound(0, int(std::ceil(q * values.size())) - 1, values.size() - 1)];
}

// The arrival time of the next "touch action=0" line the unit noted, or -1 after timeoutMs.
qint64 waitForPressArrival(QFile *file, QByteArray *partial, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (file->isOpen() || file->open(QIODevice::ReadOnly)) {
            *partial += file->readAll();
        }
        int end;
        while ((end = partial->indexOf('\n')) >= 0) {
            const QByteArray line = partial->left(end);
            partial->remove(0, end + 1);
            const int space = line.indexOf(' ');
            if (line.mid(space + 1).startsWith("touch action=0")) {
                return line.left(space).toLongLong();
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return -1;
}

QYUVOpenGLWidget *viewOf(Device *device)
{
    VideoForm *form = device ? DeviceSession::windowOf(device) : nullptr;
    return form ? form->findChild<QYUVOpenGLWidget *>("videoWidget") : nullptr;
}

int runScale(int units, int seconds, int presses, const QString &glassesCores)
{
    SimulatedAdb sim;
    sim.install();
    if (!benchsupport::pinGlasses(glassesCores, sim.state())) {
        QTextStream(stderr) << "cannot pin the simulated glasses\n";
        return 1;
    }
    const QString arrivals = sim.state() + "/arrivals.txt";
    for (int i = 0; i < units; ++i) {
        QJsonObject glasses{{"name", "Bench_Unit"}, {"width", 1280}, {"height", 720}};
        if (i == 0) {
            glasses.insert("controlTimingFile", arrivals);
        }
        sim.addUsbUnit(QString("SCALE%1").arg(i, 2, 10, QChar('0')), "Bench_Unit", glasses);
    }
    pause(300);
    const long baseKiB = residentKiB();

    DeviceSession::install();

    DeviceManage registry;
    QList<QPointer<Device>> devices;
    int failed = 0;
    QElapsedTimer openingClock;
    qint64 lastOpeningMs = 0;
    long firstUnitKiB = -1;
    for (int i = 0; i < units; ++i) {
        Device::DeviceParams params;
        params.serial = QString("SCALE%1").arg(i, 2, 10, QChar('0'));
        params.mirroring.maxSize = 1280;
        params.mirroring.maxFps = 30;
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
        if (devices.size() == 1) {
            pause(500);
            firstUnitKiB = residentKiB();
        }
    }
    pause(1000);

    QVector<quint64> shownBefore;
    for (const QPointer<Device> &device : devices) {
        QYUVOpenGLWidget *view = viewOf(device);
        shownBefore << (view ? view->shownPictures() : 0);
    }
    const double cpuStart = cpuSeconds();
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

    QVector<double> rates;
    for (int i = 0; i < devices.size(); ++i) {
        QYUVOpenGLWidget *view = viewOf(devices[i]);
        rates << (view ? (view->shownPictures() - shownBefore[i]) / elapsed : 0.0);
    }
    const long residentNow = residentKiB();
    QTextStream out(stdout);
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
    int result = 0;
    for (const QString &count : option("--units", "1,4,8,17").split(',')) {
        result |= runScale(count.toInt(), seconds, presses, benchsupport::glassesCoresOption(args));
    }
    return result;
}
