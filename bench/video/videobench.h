#ifndef VIDEOBENCH_H
#define VIDEOBENCH_H

// Pieces the video benchmarks share beside the common ones: a listener that hands out the
// first connection as the video socket, a decoder that counts and times its pushes, and a
// percentile.

#include "../common/benchsupport.h"
#include "video/decoder.h"
#include "video/videobuffer.h"
#include "video/videosocket.h"

#include <QTcpServer>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

namespace benchsupport {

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
    const int index = qBound(0, static_cast<int>(std::lround(p * (values.size() - 1))), values.size() - 1);
    return values[index];
}

} // namespace benchsupport

#endif // VIDEOBENCH_H
