// Fault soak. Each round opens a simulated unit through the device registry, as "VIEW" does,
// and breaks the connection once at a random moment:
//   during the push of the server package, while the tunnel is set up, before the device
//   information block is complete, in the middle of the stream, or while recording;
// by killing the device-side server, killing the adb process at work, or closing one of the
// application's sockets. Then it checks that the application still answers, that the
// connection ended, that no child process or tunnel is left, that open file descriptors and
// threads are back at their baseline, and that the unit opens again and shows a picture.
// Prints one line per round and a summary with the resident-memory growth per round.
// Exit status 0 only when every round passed.
// Run under an X server: xvfb-run -a build/bench/soak/bench_soak [rounds=100] [seed]
#include "app/startup.h"
#include "common/messageboxwatcher.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "device/server.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"
#include "video/qyuvopenglwidget.h"
#include "video/videosocket.h"

#include <QAbstractSocket>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

const QString serial = QStringLiteral("SOAK0001");

struct Resources {
    int fds = 0;
    int threads = 0;
    long rssKiB = 0;
};

// What the open descriptors point to and the threads' names, to tell what is left over.
QStringList descriptorsAndThreads()
{
    QStringList list;
    for (const QFileInfo &fd :
         QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        char target[256] = {0};
        const ssize_t n = ::readlink(fd.filePath().toLocal8Bit().constData(), target, sizeof(target) - 1);
        list << "fd " + QString::fromLocal8Bit(target, n > 0 ? int(n) : 0);
    }
    for (const QString &task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        comm.open(QIODevice::ReadOnly);
        list << "thread " + QString::fromUtf8(comm.readAll().trimmed());
    }
    list.sort();
    return list;
}

// Entries of now that are not in before (as multisets).
QStringList extra(QStringList now, const QStringList &before)
{
    for (const QString &entry : before) {
        now.removeOne(entry);
    }
    return now;
}

Resources sample()
{
    Resources r;
    r.fds = QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                r.rssKiB = line.mid(6).trimmed().split(' ').first().toLong();
            } else if (line.startsWith("Threads:")) {
                r.threads = line.mid(8).trimmed().toInt();
            }
        }
    }
    return r;
}

struct Child {
    qint64 pid;
    QByteArray cmdline;
};

// Direct children of this process (zombies included: a child never reaped is left behind too).
QList<Child> children()
{
    QList<Child> result;
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid) {
            continue;
        }
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == self) {
            QFile cmd("/proc/" + entry + "/cmdline");
            cmd.open(QIODevice::ReadOnly);
            result << Child{pid, cmd.readAll().replace('\0', ' ').trimmed()};
        }
    }
    return result;
}

// Tunnels the simulated adb still holds: forward relays and reverse mappings.
QStringList tunnels(const SimulatedAdb &sim)
{
    QStringList left;
    for (const QString &port : QDir(sim.state() + "/forwards").entryList(QDir::Files)) {
        left << "forward tcp:" + port;
    }
    for (const QString &name : QDir(sim.unitFolder(serial) + "/reverse").entryList(QDir::Files)) {
        left << "reverse " + name;
    }
    return left;
}

// Runs the event loop until done() holds or the time is up; notes the longest time the
// loop took to come back (how long the GUI would not have answered).
qint64 longestStall = 0;
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer gap;
    gap.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() alone leaves the deleteLater() calls made outside any event
        // delivery (here: closeAllDevices() from this loop) for the event loop that never
        // runs in this program; QTest::qWait() delivers them the same way.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        longestStall = std::max(longestStall, gap.restart());
    }
    return true;
}

void pause(int ms)
{
    spinUntil([] { return false; }, ms);
}

// The application answers: a queued call runs soon.
bool answers()
{
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    return spinUntil([&ran] { return ran; }, 5000);
}

bool showsPicture(DeviceManage &registry)
{
    Device *device = registry.device(serial);
    if (!device || !DeviceSession::windowOf(device)) {
        return false;
    }
    auto *view = DeviceSession::windowOf(device)->findChild<QYUVOpenGLWidget *>("videoWidget");
    return view && view->frameSize().isValid() && DeviceSession::windowOf(device)->isVisible();
}

enum Fault { KillServer, KillAdb, CloseSocket, FaultCount };
const char *const faultNames[] = {"kill device-side server", "kill adb", "close socket"};

// What a round waits for after the open, before the fault's random delay starts.
enum class StartOfDelay { Open, GlassesStarted, Picture };

// A moment of the connection at which a round breaks it, and how the round gets there.
struct Phase {
    const char *name;
    std::vector<Fault> faults; // one of these is injected, picked at random
    QString hang;              // the simulated adb command slowed down by 1500 ms, if any
    // The server waits a second before it connects, then sends part of the information block
    // and stays silent.
    bool partInfoBlock;
    StartOfDelay delayFrom;
    int maxDelayMs;     // the fault comes at a random moment up to this long after delayFrom
    QByteArray adbWord; // the word of the adb command that KillAdb kills
    bool record;        // the connection records to a file
    bool mayFallBack;   // a failed reverse tunnel is followed by the forward one
};

const Phase phases[] = {
    {"during push", {KillAdb}, "push", false, StartOfDelay::Open, 1200, "push", false, false},
    {"tunnel set-up", {KillAdb}, "reverse", false, StartOfDelay::Open, 1200, "reverse", false, true},
    // No socket of the application is open yet. A part of the block ends the connection
    // 300 ms after it came: the fault stays before that.
    {"before information block",
     {KillServer, KillAdb},
     QString(),
     true,
     StartOfDelay::GlassesStarted,
     1250,
     "app_process",
     false,
     false},
    {"mid-stream",
     {KillServer, KillAdb, CloseSocket},
     QString(),
     false,
     StartOfDelay::Picture,
     1500,
     "app_process",
     false,
     false},
    {"during recording",
     {KillServer, KillAdb, CloseSocket},
     QString(),
     false,
     StartOfDelay::Picture,
     1500,
     "app_process",
     true,
     false},
};
constexpr int phaseCount = int(sizeof(phases) / sizeof(phases[0]));

// Kills the first child adb whose command line holds word; waits up to waitMs for one to appear.
bool killAdb(const QString &adbPath, const QByteArray &word, int waitMs)
{
    qint64 victim = 0;
    spinUntil(
        [&] {
            for (const Child &child : children()) {
                if (child.cmdline.startsWith(adbPath.toUtf8()) && child.cmdline.contains(word)) {
                    victim = child.pid;
                    return true;
                }
            }
            return false;
        },
        waitMs);
    return victim > 0 && ::kill(pid_t(victim), SIGKILL) == 0;
}

bool killGlasses(const SimulatedAdb &sim, int waitMs)
{
    qint64 pid = 0;
    spinUntil([&] { return (pid = sim.glassesPid(serial)) > 0; }, waitMs);
    if (pid <= 0) {
        return false;
    }
    QFile cmd(QString("/proc/%1/cmdline").arg(pid));
    if (!cmd.open(QIODevice::ReadOnly) || !cmd.readAll().contains("teskra-sim-glasses")) {
        return false;
    }
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

// Aborts the video or the control socket of the connection, in the thread the socket lives in;
// which one goes into closed.
bool closeSocket(DeviceManage &registry, QRandomGenerator &random, int waitMs, QString *closed)
{
    QList<QAbstractSocket *> sockets;
    spinUntil(
        [&] {
            sockets.clear();
            Device *device = registry.device(serial);
            Server *server = device ? device->findChild<Server *>() : nullptr;
            if (server && server->videoSocket()) {
                sockets << server->videoSocket();
            }
            if (server && server->controlSocket()) {
                sockets << server->controlSocket();
            }
            return !sockets.isEmpty();
        },
        waitMs);
    if (sockets.isEmpty()) {
        return false;
    }
    const int which = int(random.bounded(sockets.size()));
    QAbstractSocket *socket = sockets.at(which);
    *closed = qobject_cast<VideoSocket *>(socket) ? QStringLiteral("video") : QStringLiteral("control");
    // The video socket has handed its connection to the stream thread by now and is itself
    // unconnected, which makes abort() do nothing: close() ends the handed-over connection.
    if (qobject_cast<VideoSocket *>(socket)) {
        QMetaObject::invokeMethod(socket, [socket] { socket->close(); });
    } else {
        QMetaObject::invokeMethod(socket, [socket] { socket->abort(); });
    }
    return true;
}

struct RoundResult {
    bool injected = false;
    QString closedSocket;
    bool keptMirroring = false;
    bool fellBack = false; // the reverse tunnel failed and the forward one took over
    bool ended = false;
    bool answered = false;
    QStringList childrenLeft;
    QStringList tunnelsLeft;
    Resources after;
    bool reopened = false;
    qint64 endMs = -1;
    qint64 reopenMs = -1;
};

// Waits until the unit's processes, tunnels, descriptors and threads are back where they were.
void waitForCleanUp(const SimulatedAdb &sim, const Resources &baseline, RoundResult &result)
{
    spinUntil(
        [&] {
            const Resources now = sample();
            return children().isEmpty() && tunnels(sim).isEmpty() && sim.glassesPid(serial) == 0 &&
                now.fds <= baseline.fds && now.threads <= baseline.threads;
        },
        10000);
    for (const Child &child : children()) {
        result.childrenLeft << QString("%1 %2").arg(child.pid).arg(QString::fromUtf8(child.cmdline));
    }
    if (SimulatedAdb::processAlive(sim.glassesPid(serial))) {
        result.childrenLeft << QString("glasses %1").arg(sim.glassesPid(serial));
    }
    result.tunnelsLeft = tunnels(sim);
    result.after = sample();
}

Device::DeviceParams params(const QString &recordFile = QString())
{
    Device::DeviceParams p;
    p.serial = serial;
    p.mirroring.maxSize = 720;
    p.recordFile = recordFile;
    return p;
}

// A plain open that must show a picture, then a close; true when both happened.
bool openCleanly(DeviceManage &registry, qint64 *ms = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    if (!registry.connectDevice(params())) {
        return false;
    }
    const bool shown = spinUntil([&] { return showsPicture(registry); }, 20000);
    if (ms) {
        *ms = clock.elapsed();
    }
    registry.closeAllDevices();
    spinUntil([&] { return !registry.device(serial); }, 10000);
    return shown && !registry.device(serial);
}

} // namespace

int main(int argc, char *argv[])
{
    // The allocator setting the application makes first in its main().
    Startup::limitAllocatorArenas();
    TestEnvironment environment;
    QCoreApplication::setOrganizationName("Teskra");
    QCoreApplication::setApplicationName("Teskra View");
    QApplication app(argc, argv);
    initTeskraResources();
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 100;
    const quint32 seed = argc > 2 ? quint32(QByteArray(argv[2]).toUInt()) : QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    std::printf("fault soak: %d rounds, seed %u\n", rounds, seed);
    std::fflush(stdout);

    SimulatedAdb sim;
    sim.install();
    const QJsonObject glasses{{"name", "Soak_Unit"}, {"width", 1280}, {"height", 720}};
    sim.addUsbUnit(serial, "Soak_Unit", glasses);
    QTemporaryDir records;
    MessageBoxWatcher boxes;
    DeviceSession::install();
    DeviceManage registry;

    // Idle threads of Qt's thread pool (each with an event descriptor) would stay for 30 s;
    // ending them soon lets every round be compared with the same baseline.
    QThreadPool::globalInstance()->setExpiryTimeout(200);
    // Warm-up: the first connections load libraries and start Qt's own threads for good.
    for (int i = 0; i < 2; ++i) {
        if (!openCleanly(registry)) {
            std::printf("warm-up: the unit did not show a picture\n");
            return 1;
        }
    }
    // The failure box of a broken connection loads the icon theme's cache once, for good.
    if (!registry.connectDevice(params()) || !spinUntil([&] { return showsPicture(registry); }, 20000) ||
        !killGlasses(sim, 3000) || !spinUntil([&] { return !registry.device(serial); }, 10000)) {
        std::printf("warm-up: the broken connection did not end\n");
        return 1;
    }
    RoundResult warm;
    waitForCleanUp(sim, Resources{1 << 20, 1 << 20, 0}, warm);
    pause(1000);
    const Resources baseline = sample();
    const QStringList baselineList = descriptorsAndThreads();
    std::printf("baseline: %d fds, %d threads, %ld KiB resident\n", baseline.fds, baseline.threads, baseline.rssKiB);

    int counts[phaseCount][FaultCount] = {};
    int failed = 0;
    int missed = 0;
    int keptMirroring = 0;
    int fellBack = 0;
    long rssAtWarm = 0;
    const int warmRounds = std::min(10, std::max(1, rounds / 10));
    for (int round = 1; round <= rounds; ++round) {
        const int moment = int(random.bounded(phaseCount));
        const Phase &phase = phases[moment];
        const Fault fault =
            phase.faults.size() == 1 ? phase.faults.front() : phase.faults[random.bounded(int(phase.faults.size()))];
        QJsonObject unit = glasses;
        QJsonObject faults;
        if (!phase.hang.isEmpty()) {
            faults = {{"hang", QJsonObject{{phase.hang, 1500}}}};
        }
        if (phase.partInfoBlock) {
            unit.insert("connectDelayMs", 1000);
            unit.insert("infoBytes", int(random.bounded(68)));
        }
        const int delayMs = int(random.bounded(phase.maxDelayMs));
        sim.setFaults(faults);
        sim.setGlasses(serial, unit);
        ++counts[moment][fault];

        RoundResult result;
        longestStall = 0;
        const QString recordFile = phase.record ? records.filePath(QString("round%1.mp4").arg(round)) : QString();
        QElapsedTimer clock;
        clock.start();
        if (!registry.connectDevice(params(recordFile))) {
            std::printf("round %d: the registry refused to open the unit\n", round);
            ++failed;
            continue;
        }
        if (phase.delayFrom == StartOfDelay::Picture) {
            spinUntil([&] { return showsPicture(registry); }, 20000);
        } else if (phase.delayFrom == StartOfDelay::GlassesStarted) {
            spinUntil([&] { return sim.glassesPid(serial) > 0; }, 20000);
        }
        pause(delayMs);
        const qint64 faultAt = clock.elapsed();
        switch (fault) {
        case KillServer:
            result.injected = killGlasses(sim, 3000);
            break;
        case KillAdb:
            result.injected = killAdb(sim.adbPath(), phase.adbWord, 3000);
            break;
        case CloseSocket:
            result.injected = closeSocket(registry, random, 3000, &result.closedSocket);
            break;
        default:
            break;
        }
        if (!result.injected) {
            ++missed;
        }
        QElapsedTimer ending;
        ending.start();
        // A unit that sent part of the information block and stays silent ends by the
        // server's own time-out; everything else ends at once.
        if (result.closedSocket == QLatin1String("control")) {
            // Nothing in the connection watches the control socket: the picture may go on.
            result.ended = spinUntil([&] { return !registry.device(serial); }, 5000);
            result.keptMirroring = !result.ended && showsPicture(registry);
        } else if (phase.mayFallBack) {
            // The forward tunnel works here: the connection then either ends or shows
            // pictures through it.
            bool picture = false;
            result.ended =
                spinUntil([&] { return !registry.device(serial) || (picture = showsPicture(registry)); }, 30000) &&
                !picture;
            result.fellBack = picture;
        } else {
            result.ended = spinUntil([&] { return !registry.device(serial); }, 30000);
        }
        result.endMs = ending.elapsed();
        result.answered = answers();
        if (!result.ended) {
            registry.closeAllDevices();
            spinUntil([&] { return !registry.device(serial); }, 10000);
        }
        sim.setFaults({});
        sim.setGlasses(serial, glasses);
        waitForCleanUp(sim, baseline, result);
        result.reopened = openCleanly(registry, &result.reopenMs);
        RoundResult afterReopen;
        waitForCleanUp(sim, baseline, afterReopen);
        result.childrenLeft += afterReopen.childrenLeft;
        result.tunnelsLeft += afterReopen.tunnelsLeft;
        result.after = afterReopen.after;

        const bool ok = (result.ended || result.keptMirroring || result.fellBack) && result.answered &&
            result.childrenLeft.isEmpty() && result.tunnelsLeft.isEmpty() && result.after.fds <= baseline.fds &&
            result.after.threads <= baseline.threads && result.reopened;
        if (!ok) {
            ++failed;
        }
        keptMirroring += result.keptMirroring ? 1 : 0;
        fellBack += result.fellBack ? 1 : 0;
        if (round == warmRounds) {
            rssAtWarm = result.after.rssKiB;
        }
        const QString what = QString::fromLatin1(faultNames[fault]) +
            (result.closedSocket.isEmpty() ? QString() : " (" + result.closedSocket + ")");
        std::printf("round %3d: %-24s %-31s at %5lld ms%s: %s in %lld ms, GUI stall max %lld ms, "
                    "fds %d/%d, threads %d/%d, reopened %s (%lld ms), RSS %ld KiB (%+ld)%s\n",
                    round, phase.name, qPrintable(what), static_cast<long long>(faultAt),
                    result.injected ? "" : " (missed)",
                    result.ended               ? "ended"
                        : result.keptMirroring ? "kept mirroring without control"
                        : result.fellBack      ? "went on through the forward tunnel"
                                               : "NOT ENDED",
                    static_cast<long long>(result.endMs), static_cast<long long>(longestStall), result.after.fds,
                    baseline.fds, result.after.threads, baseline.threads, result.reopened ? "yes" : "NO",
                    static_cast<long long>(result.reopenMs), result.after.rssKiB, result.after.rssKiB - baseline.rssKiB,
                    ok ? "" : "  FAILED");
        for (const QString &child : result.childrenLeft) {
            std::printf("    child left: %s\n", qPrintable(child));
        }
        for (const QString &tunnel : result.tunnelsLeft) {
            std::printf("    tunnel left: %s\n", qPrintable(tunnel));
        }
        if (result.after.fds > baseline.fds || result.after.threads > baseline.threads) {
            std::printf("    above baseline: %s\n",
                        qPrintable(extra(descriptorsAndThreads(), baselineList).join(", ")));
        }
        if (!result.answered) {
            std::printf("    the application did not answer within 5 s\n");
        }
        std::fflush(stdout);
    }

    std::printf("\nfaults injected (moment x fault):\n");
    for (int m = 0; m < phaseCount; ++m) {
        for (int f = 0; f < FaultCount; ++f) {
            if (counts[m][f] > 0) {
                std::printf("  %-24s %-23s %d\n", phases[m].name, faultNames[f], counts[m][f]);
            }
        }
    }
    const Resources end = sample();
    std::printf("rounds %d, failed %d, faults that found nothing to break %d, "
                "connections that kept mirroring after losing the control socket %d, "
                "that went on through the forward tunnel %d\n",
                rounds, failed, missed, keptMirroring, fellBack);
    std::printf("resident memory: baseline %ld KiB, end %ld KiB", baseline.rssKiB, end.rssKiB);
    if (rounds > warmRounds) {
        std::printf(", growth after round %d: %.1f KiB per round", warmRounds,
                    double(end.rssKiB - rssAtWarm) / double(rounds - warmRounds));
    }
    std::printf("\n");
    return failed == 0 ? 0 : 1;
}
