#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

// Pieces every benchmark may use: clocks, this process's CPU time and memory, and a pause
// that keeps the event loop running.

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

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

} // namespace benchsupport

#endif // BENCHSUPPORT_H
