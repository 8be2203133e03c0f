// The main window's device list with many units, through the simulated adb, as the user
// meets it. It only drives the window from outside (the Refresh action, the scroll area),
// so that the same program measures any version of the list.
//
// Update mode (default): for each unit count, F5 is pressed several times in three cases:
// - "unchanged": adb lists the same units again;
// - "one changed": one unit in the middle of the list has a new model name;
// - "all new": every unit is replaced by one with another serial.
// For each press it measures, on the GUI thread, the time the event loop was busy (the sum
// of the gaps of a 1 ms probe timer beyond its period; gaps up to 3 ms count as the timer's
// jitter, so a figure below that reads 0) and the longest single stall, and, on the wall
// clock, the time from F5 until the list is settled: adb has ended and its answer is
// handled (adb's run included; its end is seen within 5 ms). The median of the presses is
// printed.
//
// Idle mode (--idle SECONDS): one window with --units units left alone for SECONDS
// with its own refresh timer: CPU of this process per wall second, resident memory after
// the first list and at its peak; then F5 three times with its answer time.
//
//   bench_devicelist [--units 17,500,5000] [--presses 5]
//   bench_devicelist --idle 60 [--units 5000]
// Run under an X server (xvfb-run -a). ("--session" would be taken by Qt for session management.)
#include "../common/benchsupport.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "resources/resourceinit.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <sys/resource.h>

namespace {

using benchsupport::cpuSeconds;
using benchsupport::pause;
using benchsupport::statusKiB;

QTextStream out(stdout);

// Whether a child process of ours (the list's adb) still runs.
bool hasChildProcess()
{
    QDirIterator tasks("/proc/self/task", QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        QFile children(tasks.next() + "/children");
        if (children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty()) {
            return true;
        }
    }
    return false;
}

double median(QVector<double> values)
{
    if (values.isEmpty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Notes the gaps of the GUI thread's event loop with a 1 ms timer.
class StallProbe
{
public:
    StallProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 gap = now - lastNs;
            lastNs = now;
            // A tick a little late is the timer's jitter, not work.
            if (gap > 3000000) {
                busyNs += gap - 1000000;
                longestNs = std::max(longestNs, gap);
                lastStallEndNs = now;
            }
        });
    }
    void start()
    {
        busyNs = longestNs = lastStallEndNs = 0;
        clock.start();
        lastNs = 0;
        timer.start();
    }
    void stop() { timer.stop(); }
    qint64 idleForNs() const { return clock.nsecsElapsed() - lastStallEndNs; }

    QElapsedTimer clock;
    QTimer timer;
    qint64 lastNs = 0;
    qint64 busyNs = 0;
    qint64 longestNs = 0;
    qint64 lastStallEndNs = 0;
};

class UnitList
{
public:
    explicit UnitList(SimulatedAdb &sim)
        : sim(sim)
    { }
    void write(int count, const QString &prefix)
    {
        QDir(sim.state() + "/devices").removeRecursively();
        serials.clear();
        for (int i = 0; i < count; ++i) {
            serials << QString("%1%2").arg(prefix).arg(i, 5, 10, QChar('0'));
            setModel(serials.last(), "Model_" + QString::number(i));
        }
    }
    void setModel(const QString &serial, const QString &model)
    {
        const QString folder = sim.state() + "/devices/" + serial;
        QDir().mkpath(folder);
        QFile file(folder + "/info.json");
        if (file.open(QIODevice::WriteOnly)) {
            file.write(
                QString(R"({"state": "device", "model": "%1", "product": "demo", "device": "demo", "usb": "1-1"})")
                    .arg(model)
                    .toUtf8());
        }
    }

    SimulatedAdb &sim;
    QStringList serials;
};

int rowCount(MainWindow &window)
{
    QWidget *container = window.findChild<QScrollArea *>("devicesScrollArea")->widget();
    return container ? container->findChildren<QGroupBox *>(QString(), Qt::FindDirectChildrenOnly).size() : 0;
}

struct Press {
    double busyMs = -1;
    double longestMs = -1;
    double settledMs = -1;
};

// F5 once; returns when adb has answered and the event loop has been free for 300 ms.
Press pressRefresh(MainWindow &window, StallProbe &probe)
{
    Press press;
    auto *refresh = window.findChild<QAction *>("actionRefresh_Device_List");
    probe.start();
    refresh->trigger();
    // The refresh restarts the window's own timer: it must not read in the middle of the
    // next press.
    for (QTimer *timer : window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (timer->interval() >= 1500) {
            timer->stop();
        }
    }
    QElapsedTimer limit;
    limit.start();
    pause(5);
    qint64 adbEndNs = -1; // when adb was first seen gone: its answer is handled from there on
    while (limit.elapsed() < 120000 && (adbEndNs < 0 || probe.idleForNs() < 300000000LL)) {
        pause(5);
        if (adbEndNs < 0 && !hasChildProcess()) {
            adbEndNs = probe.clock.nsecsElapsed();
        }
    }
    probe.stop();
    press.busyMs = probe.busyNs / 1e6;
    press.longestMs = probe.longestNs / 1e6;
    press.settledMs = std::max(adbEndNs, probe.lastStallEndNs) / 1e6;
    return press;
}

void waitForRows(MainWindow &window, int count)
{
    QElapsedTimer limit;
    limit.start();
    while (rowCount(window) != count && limit.elapsed() < 120000) {
        pause(20);
    }
}

int runUpdates(int units, int presses)
{
    SimulatedAdb sim;
    sim.install();
    UnitList list(sim);
    list.write(units, "A");
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    waitForRows(window, units);
    if (rowCount(window) != units) {
        out << "units " << units << ": the list never showed them all (" << rowCount(window) << " rows)\n";
        return 1;
    }
    StallProbe probe;
    pressRefresh(window, probe); // the first answer after the start is not measured

    auto report = [&](const char *name, const QVector<Press> &runs) {
        QVector<double> busy, longest, settled;
        for (const Press &press : runs) {
            busy << press.busyMs;
            longest << press.longestMs;
            settled << press.settledMs;
        }
        out << QString("units %1  %2  GUI busy %3 ms  longest stall %4 ms  F5 to settled %5 ms\n")
                   .arg(units, 5)
                   .arg(name, -12)
                   .arg(median(busy), 9, 'f', 1)
                   .arg(median(longest), 9, 'f', 1)
                   .arg(median(settled), 9, 'f', 1);
        out.flush();
    };

    QVector<Press> runs;
    for (int i = 0; i < presses; ++i) {
        runs << pressRefresh(window, probe);
    }
    report("unchanged", runs);

    runs.clear();
    for (int i = 0; i < presses; ++i) {
        list.setModel(list.serials.at(units / 2), QString("Changed_%1").arg(i));
        runs << pressRefresh(window, probe);
    }
    report("one changed", runs);

    runs.clear();
    int failures = 0;
    for (int i = 0; i < presses; ++i) {
        list.write(units, QString(QChar('B' + i % 20)));
        runs << pressRefresh(window, probe);
        QWidget *container = window.findChild<QScrollArea *>("devicesScrollArea")->widget();
        if (rowCount(window) != units || !container->findChild<QGroupBox *>(list.serials.first())) {
            ++failures;
        }
    }
    report("all new", runs);
    if (failures) {
        out << "units " << units << ": " << failures << " presses did not show the new units\n";
    }
    return failures ? 1 : 0;
}

int runSession(int units, int seconds)
{
    SimulatedAdb sim;
    sim.install();
    UnitList list(sim);
    const long startKiB = statusKiB("VmRSS");
    list.write(units, "A");
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    waitForRows(window, units);
    pause(500);
    const long listedKiB = statusKiB("VmRSS");

    QElapsedTimer wall;
    wall.start();
    const double cpuStart = cpuSeconds();
    pause(seconds * 1000);
    const double cpu = (cpuSeconds() - cpuStart) / (wall.elapsed() / 1000.0);
    const int reads = sim.invocationsWith({"devices", "-l"}).size();

    StallProbe probe;
    QStringList answers;
    for (int i = 0; i < 3; ++i) {
        answers << QString::number(pressRefresh(window, probe).settledMs / 1000.0, 'f', 2);
    }
    out << QString("session: %1 units, %2 s alone: CPU %3 of a core, %4 list reads\n")
               .arg(units)
               .arg(seconds)
               .arg(cpu, 0, 'f', 3)
               .arg(reads);
    out << QString("resident memory: %1 MB before the window, %2 MB with the list, peak %3 MB\n")
               .arg(startKiB / 1024)
               .arg(listedKiB / 1024)
               .arg(statusKiB("VmHWM") / 1024);
    out << "F5 answer (F5 until the list is settled), 3 presses: " << answers.join(" / ") << " s\n";
    out << "rows shown: " << rowCount(window) << "\n";
    return rowCount(window) == units ? 0 : 1;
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
    if (args.contains("--idle")) {
        return runSession(option("--units", "5000").toInt(), option("--idle", "60").toInt());
    }
    const int presses = option("--presses", "5").toInt();
    int result = 0;
    for (const QString &count : option("--units", "17,500,5000").split(',')) {
        result |= runUpdates(count.toInt(), presses);
    }
    return result;
}
