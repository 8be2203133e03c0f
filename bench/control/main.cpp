// Latency of input on a device window: from a mouse event delivered to the window to its
// control message arriving at the simulated glasses, through a real connection (simulated
// adb, reverse tunnel, Device, VideoForm, Controller) while the picture stream runs and is
// drawn.
//
// The glasses note the CLOCK_MONOTONIC time at which each read of the control socket began
// (switch controlTimingFile, read on their own control thread); the time here is taken right
// before the event is delivered.
//
//   bench_control [--presses N] [--drags N] [--moves N] [--size WxH] [--fps N] [--detail]
//                 [--glasses-cores LIST]   the simulated glasses run on these cores (taskset list)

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
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPointer>
#include <QRandomGenerator>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

using benchsupport::monotonicNs;
using benchsupport::pause;

// Connects one simulated unit, waits for its first picture, then sends two rounds of mouse input:
// single presses with their releases, and drags. Each event is handed straight to the window, and
// ArrivalReader then takes the matching line out of the file the glasses append to. The gap
// between the two times goes into a Figures, printed at the end. The reader drops the lines it
// passes, so waits have to follow the order in which the events were sent.
const QString serial = "BENCH01";

// Reads the glasses' arrival file as it grows: "NS LINE" per control message.
class ArrivalReader
{
public:
    // The file is not opened here, as it may not exist until the glasses write to it; take() tries
    // again at each call.
    explicit ArrivalReader(const QString &path)
        : file(path)
    { }

    // The arrival time of the next message whose line starts with `prefix`, waiting up to
    // timeoutMs while the event loop runs; -1 when none came.
    qint64 waitFor(const QString &prefix, int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        QEventLoop loop;
        QTimer poll;
        poll.setTimerType(Qt::PreciseTimer);
        qint64 found = -1;
        // take() runs before the time limit is checked, so a line that shows up on the last tick
        // still counts. After a timeout found is still -1.
        QObject::connect(&poll, &QTimer::timeout, [&]() {
            found = take(prefix);
            if (found >= 0 || timer.elapsed() > timeoutMs) {
                loop.quit();
            }
        });
        found = take(prefix);
        if (found >= 0) {
            return found;
        }
        // Polling adds nothing to the measured latency: the result is the time written in the
        // line, not the moment it was found.
        poll.start(1);
        loop.exec();
        return found;
    }

private:
    // Removes lines from the front until one matches and returns its time. Lines that do not match
    // are gone for good, so a wait for "touch action=1" also clears away moves before it; lines
    // after the match stay in partial for the next call.
    qint64 take(const QString &prefix)
    {
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        // readAll() goes on where the last read ended. It may stop inside a line, whose start then
        // waits in partial for its newline.
        partial += file.readAll();
        int end;
        while ((end = partial.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(partial.left(end));
            partial.remove(0, end + 1);
            const int space = line.indexOf(' ');
            if (line.mid(space + 1).startsWith(prefix)) {
                return line.left(space).toLongLong();
            }
        }
        return -1;
    }

    QFile file;
    QByteArray partial;
};

// Latencies of one kind of event. Events without an arrival are counted apart, so that a timeout
// does not shift the median or the p99.
struct Figures {
    QVector<double> ms;
    int lost = 0;

    void add(qint64 sentNs, qint64 arrivedNs)
    {
        if (arrivedNs < 0) {
            ++lost;
        } else {
            ms << (arrivedNs - sentNs) / 1e6;
        }
    }

    QString summary() const
    {
        if (ms.isEmpty()) {
            return QString("none arrived (%1 lost)").arg(lost);
        }
        QVector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        auto at = [&](double q) {
            // Nearest rank, so the result is a measured value: with 10 values the median has index
            // ceil(5) - 1 = 4 and the p99 ceil(9.9) - 1 = 9, the largest.
            const int index = qBound(0, int(std::ceil(q * sorted.size())) - 1, sorted.size() - 1);
            return sorted[index];
        };
        return QString("n %1, median %2 ms, p99 %3 ms, min %4 ms, max %5 ms%6")
            .arg(sorted.size())
            .arg(at(0.5), 0, 'f', 3)
            .arg(at(0.99), 0, 'f', 3)
            .arg(sorted.first(), 0, 'f', 3)
            .arg(sorted.last(), 0, 'f', 3)
            .arg(lost ? QString(", %1 lost").arg(lost) : QString());
    }
};

// sendEvent() returns only after the window has handled the event, so a time taken before this
// call includes that handling. The point is in the form's coordinates, not the video widget's.
void deliver(VideoForm *form, QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, form->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(form, &event);
}

// Reads a 16-bit number from a row of 16 light or dark cells near the bottom of the picture,
// highest bit first, sampling the middle of each cell. At 1280x720 the samples are at x = 40, 120,
// ... 1240 and y = 675; if only cells 12 and 14 are light, the number is 8 + 2 = 10.
int shownPictureNumber(QYUVOpenGLWidget *video)
{
    const QImage image = video->grabFramebuffer();
    int number = 0;
    for (int cell = 0; cell < 16; ++cell) {
        number = number * 2 + (qGray(image.pixel((cell * 2 + 1) * image.width() / 32, image.height() * 15 / 16)) > 128);
    }
    return number;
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

    int presses = 300;
    int drags = 30;
    int moves = 10;
    QSize size(1280, 720);
    int fps = 60;
    bool detail = false;
    QString glassesCores;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // An option given last has an empty value, which toInt() turns into 0. The ++i in the
        // branches below steps over the value.
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (args[i] == "--presses") {
            presses = next.toInt(), ++i;
        } else if (args[i] == "--drags") {
            drags = next.toInt(), ++i;
        } else if (args[i] == "--moves") {
            moves = next.toInt(), ++i;
        } else if (args[i] == "--size") {
            size = QSize(next.section('x', 0, 0).toInt(), next.section('x', 1, 1).toInt()), ++i;
        } else if (args[i] == "--fps") {
            fps = next.toInt(), ++i;
        } else if (args[i] == "--detail") {
            detail = true;
        } else if (args[i] == "--glasses-cores") {
            glassesCores = next, ++i;
        } else {
            QTextStream(stderr) << "usage: bench_control [--presses N] [--drags N] [--moves N] [--size WxH] [--fps N] "
                                   "[--detail] [--glasses-cores LIST]\n";
            return 2;
        }
    }

    SimulatedAdb sim;
    sim.install();
    // Has to come before connectDevice(): the wrapper is passed on through an environment
    // variable, which must be set by the time the glasses are started.
    if (!benchsupport::pinGlasses(glassesCores, sim.state())) {
        QTextStream(stderr) << "cannot pin the simulated glasses\n";
        return 1;
    }
    const QString arrivals = sim.state() + "/arrivals.txt";
    sim.addUsbUnit(serial, "Bench_Unit",
                   {{"name", "Bench_Unit"},
                    {"width", size.width()},
                    {"height", size.height()},
                    {"controlTimingFile", arrivals},
                    {"detail", detail}});

    DeviceSession::install();

    DeviceManage registry;
    Device::DeviceParams params;
    params.serial = serial;
    params.mirroring.maxSize = static_cast<quint16>(qMax(size.width(), size.height()));
    params.mirroring.maxFps = static_cast<quint32>(fps);
    if (!registry.connectDevice(params)) {
        QTextStream(stderr) << "cannot open the connection\n";
        return 1;
    }
    QPointer<Device> device = registry.device(serial);
    QPointer<VideoForm> form;
    QYUVOpenGLWidget *video = nullptr;
    QElapsedTimer waiting;
    waiting.start();
    // The window and its video widget appear while the event loop runs in pause(), so both are
    // looked up again on each pass. A valid frame size is the sign that a picture has arrived.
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
    pause(500);

    ArrivalReader reader(arrivals);
    auto pointOnPicture = [&](double fx, double fy) {
        return video->mapTo(form, QPoint(int(video->width() * fx), int(video->height() * fy)));
    };
    // The fixed seed gives the same sequence of points and pauses on each run, so that runs can be
    // compared.
    QRandomGenerator random(1234);
    Figures press;
    Figures release;
    Figures move;
    const int firstPicture = shownPictureNumber(video);
    QElapsedTimer run;
    run.start();

    for (int i = 0; i < presses && form; ++i) {
        const QPoint at = pointOnPicture(0.1 + 0.8 * random.generateDouble(), 0.1 + 0.6 * random.generateDouble());
        qint64 sent = monotonicNs();
        deliver(form, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        press.add(sent, reader.waitFor("touch action=0"));
        pause(int(random.bounded(2, 12)));
        sent = monotonicNs();
        deliver(form, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        release.add(sent, reader.waitFor("touch action=1"));
        pause(int(random.bounded(3, 25))); // spread the presses over the picture period
    }

    // Drags: moves at the pace of a 125 Hz mouse, each one measured.
    for (int i = 0; i < drags && form; ++i) {
        QPoint at = pointOnPicture(0.2, 0.2 + 0.5 * random.generateDouble());
        deliver(form, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        reader.waitFor("touch action=0");
        // Sent on without waiting, as a mouse does; their arrivals are matched in order.
        QVector<qint64> sentAt;
        for (int m = 0; m < moves; ++m) {
            pause(8);
            // A widget 1280 wide gives steps of 25 pixels, so the default 10 moves cover 250. The
            // minimum of 1 keeps the pointer moving on a widget narrower than 50.
            at += QPoint(qMax(1, video->width() / 50), 0);
            sentAt << monotonicNs();
            deliver(form, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        }
        // The first wait takes the first move line, the second wait the next, so the pairing holds
        // as long as each move yields one line. Moves left without a line time out and count as
        // lost.
        for (qint64 sent : sentAt) {
            move.add(sent, reader.waitFor("touch action=2"));
        }
        deliver(form, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        reader.waitFor("touch action=1");
        pause(int(random.bounded(3, 25)));
    }
    const double seconds = run.elapsed() / 1000.0;
    const int pictures = form ? shownPictureNumber(video) - firstPicture : 0;

    QTextStream out(stdout);
    out << "control latency, mouse event delivered to the device window -> bytes read by the unit\n";
    out << QString("picture stream %1x%2 at %3 fps%4, %5 pictures shown in %6 s\n")
               .arg(size.width())
               .arg(size.height())
               .arg(fps)
               .arg(detail ? " (detail)" : "")
               .arg(pictures)
               .arg(seconds, 0, 'f', 1);
    out << "press:   " << press.summary() << '\n';
    out << "release: " << release.summary() << '\n';
    out << "move:    " << move.summary() << '\n';
    registry.closeAllDevices();
    // Only the presses decide the exit code; lost releases or moves show in the printed figures
    // alone.
    return press.ms.isEmpty() ? 1 : 0;
}
