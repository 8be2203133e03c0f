#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

// Pieces every benchmark may use: clocks, this process's CPU time and memory, a pause that
// keeps the event loop running, quantiles, and the arrival of a press at a simulated unit.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/resource.h>

namespace benchsupport {

inline qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// User and system time of this process so far.
inline double cpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM), or -1.
inline long statusKiB(const QByteArray &field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// Resident memory now, or -1.
inline long residentKiB()
{
    return statusKiB("VmRSS");
}

// The most resident memory so far.
inline long peakRssKiB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Lets the event loop run for this long (timers, sockets, painting).
inline void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The q quantile (0.5 the median, 0.99 the p99) of the values, or -1 without any.
inline double quantile(QVector<double> values, double q)
{
    if (values.isEmpty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[qBound(0, int(std::ceil(q * values.size())) - 1, values.size() - 1)];
}

// The arrival time (monotonicNs) of the next "touch action=0" line in a simulated unit's
// control timing file (controlTimingFile in its glasses settings: one "NS LINE" per message
// read), or -1 after timeoutMs. The event loop runs meanwhile; partial keeps a line not yet
// complete between calls.
inline qint64 waitForPressArrival(QFile *file, QByteArray *partial, int timeoutMs)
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

} // namespace benchsupport

#endif // BENCHSUPPORT_H
