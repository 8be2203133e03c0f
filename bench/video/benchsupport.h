/*
 * Measures a video run from inside its own process: CPU time and memory are read from the kernel
 * for the whole process, while the decoder subclass records counts and times around each push it
 * forwards. The listener picks the socket type by order of arrival, so the video connection has to
 * be made before any other. The counters are atomics, so another thread can read them while pushes
 * go on.
 */
#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

// Pieces the video benchmarks share: clocks, memory figures, a listener that hands out the
// first connection as the video socket, and a decoder that counts and times its pushes.

#include "video/decoder.h"
#include "video/videobuffer.h"
#include "video/videosocket.h"

#include <QFile>
#include <QTcpServer>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace benchsupport {

inline qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline double cpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

inline long peakRssKiB()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // On Linux this is a high-water mark in KiB: it never falls, unlike the figure from
    // residentKiB().
    return usage.ru_maxrss;
}

class VideoListener : public QTcpServer
{
protected:
    void incomingConnection(qintptr handle) override
    {
        QTcpSocket *socket = first ? new VideoSocket() : new QTcpSocket();
        first = false;
        socket->setSocketDescriptor(handle, QAbstractSocket::ConnectedState, QIODevice::ReadWrite);
        addPendingConnection(socket);
    }
    bool first = true;
};

// Counts what the stream hands over and what comes out decoded, on the stream thread.
class CountingDecoder : public Decoder
{
public:
    CountingDecoder(VideoBuffer *frameBuffer)
        : Decoder(frameBuffer)
        , frames(frameBuffer)
    { }
    bool push(const AVPacket *packet) override
    {
        const qint64 start = monotonicNs();
        if (firstPushNs == 0) {
            firstPushNs = start;
        }
        // The pointer is only compared: a push counts as decoded when the base class leaves a
        // different decoding frame in the buffer.
        const AVFrame *before = frames->decodingFrame();
        const bool ok = Decoder::push(packet);
        const qint64 end = monotonicNs();
        received.fetch_add(1);
        if (frames->decodingFrame() != before) {
            decoded.fetch_add(1);
        }
        decodeNs += end - start;
        lastPushNs = end;
        return ok;
    }
    VideoBuffer *frames;
    std::atomic<int> received{0};
    std::atomic<int> decoded{0};
    std::atomic<qint64> decodeNs{0};
    std::atomic<qint64> firstPushNs{0};
    std::atomic<qint64> lastPushNs{0};
};

inline double percentile(QVector<double> values, double p)
{
    if (values.isEmpty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Nearest rank, without interpolation: four values at p 0.5 give lround(1.5) = 2, the upper of
    // the two middle ones.
    const int index = qBound(0, static_cast<int>(std::lround(p * (values.size() - 1))), values.size() - 1);
    return values[index];
}

// Resident memory now, from /proc.
inline long residentKiB()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field counts resident pages; with 4096-byte pages each one adds 4 KiB.
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

} // namespace benchsupport

#endif // BENCHSUPPORT_H
