// Input for a unit that stops reading: the user drags the mouse over a device window while
// the simulated glasses do not read their control connection for a while, then lets go
// before the unit reads again. Prints how many bytes reached the unit after the user had
// stopped, and how old the input in them was.
//
// The glasses stop reading --stall-at ms after the control connection is made, for --stall
// ms (switches stallControlAtMs, stallControlMs), and note when each read of the control
// socket began (controlTimingFile). The drag starts as soon as the picture shows, moves the
// pointer every 1000/--rate ms, and ends --drag-into-stall ms after the arrivals stopped.
//
//   bench_control_stall [--rate HZ] [--stall MS] [--stall-at MS] [--drag-into-stall MS]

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
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimer>

#include <ctime>

namespace {

using benchsupport::monotonicNs;
using benchsupport::pause;

// Drags over the window until the arrival file has stood still long enough, releases the button,
// then reads the whole file once the release is in it. Each move's send time is stored under the
// frame coordinates it should arrive with, and the text of an arrival line leads back to that
// time. Lines stamped after the stop are the late input, from which the byte count, the delay and
// the age are worked out. The widget must keep its size during the drag, since the coordinates are
// computed from the size read before it.
const QString serial = "STALL01";

void deliver(VideoForm *form, QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, form->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(form, &event);
}

struct Arrival {
    qint64 ns = 0;
    QString line;
};

// Reads the file from its start on every call. A file that cannot be opened gives an empty list,
// which the waiting loop in main() treats as nothing arrived yet.
QList<Arrival> readArrivals(const QString &path)
{
    QList<Arrival> arrivals;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return arrivals;
    }
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const int space = raw.indexOf(' ');
        // Leaves out the empty piece after the last newline and any line without a time in front.
        if (space > 0) {
            arrivals.append({raw.left(space).toLongLong(), QString::fromUtf8(raw.mid(space + 1))});
        }
    }
    return arrivals;
}

// The file holds text, not the bytes sent, so the size is told from the line's first word: two
// moves and a release count 3 * 28 = 84. Other kinds of line add nothing to the total.
int wireSize(const QString &line)
{
    if (line.startsWith("touch")) {
        return 28;
    }
    if (line.startsWith("key")) {
        return 10;
    }
    if (line.startsWith("scroll")) {
        return 21;
    }
    return 0;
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

    int rateHz = 1000;
    int stallMs = 3000;
    int stallAtMs = 2500;
    int dragIntoStallMs = 2000;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const int value = i + 1 < args.size() ? args[i + 1].toInt() : 0;
        if (args[i] == "--rate") {
            rateHz = value, ++i;
        } else if (args[i] == "--stall") {
            stallMs = value, ++i;
        } else if (args[i] == "--stall-at") {
            stallAtMs = value, ++i;
        } else if (args[i] == "--drag-into-stall") {
            dragIntoStallMs = value, ++i;
        } else {
            QTextStream(stderr) << "usage: bench_control_stall [--rate HZ] [--stall MS] [--stall-at MS] "
                                   "[--drag-into-stall MS]\n";
            return 2;
        }
    }
    // Whole milliseconds, at least 1: 125 Hz gives 8, 300 Hz gives 3, and anything above 1000 Hz
    // still gives 1. A rate of 0 is taken as 1 Hz, which avoids a division by zero.
    const int stepMs = qMax(1, 1000 / qMax(1, rateHz));

    SimulatedAdb sim;
    sim.install();
    const QString arrivalsPath = sim.state() + "/arrivals.txt";
    const QSize frame(1280, 720);
    sim.addUsbUnit(serial, "Stall_Unit",
                   {{"name", "Stall_Unit"},
                    {"width", frame.width()},
                    {"height", frame.height()},
                    {"controlTimingFile", arrivalsPath},
                    {"stallControlAtMs", stallAtMs},
                    {"stallControlMs", stallMs}});

    DeviceSession::install();

    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = serial;
    params.mirroring.maxSize = static_cast<quint16>(frame.width());
    params.mirroring.maxFps = 60;
    if (!registry.connectDevice(params)) {
        QTextStream(stderr) << "cannot open the connection\n";
        return 1;
    }
    QPointer<Device> device = registry.device(serial);
    QPointer<VideoForm> form;
    QYUVOpenGLWidget *video = nullptr;
    QElapsedTimer waiting;
    waiting.start();
    while (device && waiting.elapsed() < 15000) {
        form = DeviceSession::windowOf(device);
        video = form ? form->findChild<QYUVOpenGLWidget *>("videoWidget") : nullptr;
        if (form && form->isVisible() && video && video->isVisible() && video->frameSize().isValid()) {
            break;
        }
        pause(20);
    }
    if (!video || !video->frameSize().isValid()) {
        QTextStream(stderr) << "no picture arrived\n";
        return 1;
    }

    // Every move goes to a point of its own, so that its arrival tells which move it was.
    QHash<QString, qint64> sentAtPoint;
    const QSize show = video->size();
    // Scales a widget point to the frame and writes it as the arrival lines do: on a 640x360
    // widget (11, 10) becomes "x=22 y=20". The text must equal what the pattern below cuts out of
    // a line, or the lookup finds nothing.
    const auto framePointKey = [&](const QPoint &widgetPoint) {
        const QPoint p = QPointF(double(frame.width()) * widgetPoint.x() / show.width(),
                                 double(frame.height()) * widgetPoint.y() / show.height())
                             .toPoint();
        return QString("x=%1 y=%2").arg(p.x()).arg(p.y());
    };
    const int columns = qMax(1, show.width() - 20);
    // Goes through the widget row by row inside a margin of 10 pixels. With a width of 640 there
    // are 620 columns: k = 619 is (629, 10) and k = 620 starts the next row at (10, 11).
    const auto pointFor = [&](int k) {
        return QPoint(10 + k % columns, 10 + (k / columns) % qMax(1, show.height() - 20));
    };

    QFile arrivalsFile(arrivalsPath);
    qint64 arrivalsSeen = 0;
    qint64 lastArrivalGrowthNs = monotonicNs();
    qint64 stallSeenNs = -1;
    int k = 0;
    QPoint at = pointFor(k);
    deliver(form, QEvent::MouseButtonPress, video->mapTo(form, at), Qt::LeftButton, Qt::LeftButton);
    const qint64 startNs = monotonicNs();
    // The limit of 30 s ends the drag if no stall is noticed.
    while (form && monotonicNs() - startNs < 30000000000LL) {
        pause(stepMs);
        at = pointFor(++k);
        // Stored before the event is delivered, so that the age of a move includes its handling in
        // the window.
        sentAtPoint.insert(framePointKey(at), monotonicNs());
        deliver(form, QEvent::MouseMove, video->mapTo(form, at), Qt::NoButton, Qt::LeftButton);
        const qint64 now = monotonicNs();
        const qint64 size = QFileInfo(arrivalsFile).size();
        if (size != arrivalsSeen) {
            arrivalsSeen = size;
            lastArrivalGrowthNs = now;
        } else if (stallSeenNs < 0 && now - lastArrivalGrowthNs > 200000000LL && arrivalsSeen > 0) {
            // The stall is noticed after more than 200 ms without growth but dated back to the
            // last growth. If that was at 2500 ms, a drag of 2000 ms into the stall ends just
            // after 4500 ms, not 4700.
            stallSeenNs = lastArrivalGrowthNs;
        }
        // For the release to fall into the stall, this time has to be shorter than the stall
        // itself; the defaults leave about 1 s between them.
        if (stallSeenNs >= 0 && now - stallSeenNs > qint64(dragIntoStallMs) * 1000000) {
            break;
        }
    }
    // Taken before the release is delivered, so the release itself is among the late bytes.
    const qint64 stopNs = monotonicNs();
    deliver(form, QEvent::MouseButtonRelease, video->mapTo(form, at), Qt::LeftButton, Qt::NoButton);
    if (stallSeenNs < 0) {
        QTextStream(stderr) << "the unit never stopped reading\n";
        return 1;
    }

    // Until the release has arrived.
    QList<Arrival> arrivals;
    waiting.restart();
    while (waiting.elapsed() < 20000) {
        arrivals = readArrivals(arrivalsPath);
        // The release is the last input sent, so once it is the last line the moves that got
        // through are in the file too. After 20 s without it the figures are made from what has
        // arrived.
        if (!arrivals.isEmpty() && arrivals.last().line.startsWith("touch action=1")) {
            break;
        }
        pause(50);
    }

    qint64 lateBytes = 0;
    int lateMoves = 0;
    // Starting from the stop makes the printed delay 0 when nothing arrived late.
    qint64 lastLateNs = stopNs;
    double oldestMs = 0;
    int movesArrived = 0;
    static const QRegularExpression point("x=-?\\d+ y=-?\\d+");
    for (const Arrival &arrival : arrivals) {
        const bool isMove = arrival.line.startsWith("touch action=2");
        movesArrived += isMove;
        if (arrival.ns <= stopNs) {
            continue;
        }
        lateBytes += wireSize(arrival.line);
        lastLateNs = qMax(lastLateNs, arrival.ns);
        if (isMove) {
            ++lateMoves;
            // A point that was not stored gives -1: such a move still counts in the bytes and
            // moves, but not in the age. A move sent at 4400 ms and read at 5500 ms is 1100 ms
            // old.
            const qint64 sent = sentAtPoint.value(point.match(arrival.line).captured(0), -1);
            if (sent >= 0) {
                oldestMs = qMax(oldestMs, (arrival.ns - sent) / 1e6);
            }
        }
    }

    QTextStream out(stdout);
    out << QString("drag at %1 Hz (a move every %2 ms), unit stopped reading for %3 ms, the user stopped %4 ms "
                   "after the unit had\n")
               .arg(rateHz)
               .arg(stepMs)
               .arg(stallMs)
               .arg(dragIntoStallMs);
    // k is 0 for the press and goes up by one per move, so it equals the number of moves sent. A
    // smaller number arrived means that some moves did not reach the unit as messages of their
    // own.
    out << QString("moves sent %1, arrived %2\n").arg(k).arg(movesArrived);
    out << QString("after the user stopped: %1 bytes (%2 moves) arrived, the last %3 ms after the stop; the oldest "
                   "move among them was %4 ms old\n")
               .arg(lateBytes)
               .arg(lateMoves)
               .arg((lastLateNs - stopNs) / 1e6, 0, 'f', 0)
               .arg(oldestMs, 0, 'f', 0);
    registry.closeAllDevices();
    return 0;
}
