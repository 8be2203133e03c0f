#ifndef DECODER_H
#define DECODER_H

#include "video/catchupdetector.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>

struct AVCodec;
struct AVCodecContext;
struct AVPacket;
class VideoBuffer;

// Decodes H.264 packets on the stream thread into the VideoBuffer's decoding frame and
// announces pictures with onNewFrame(). It never waits for the screen: when the GUI thread
// has not yet taken the previous picture, no second signal is sent, and the GUI thread
// takes the newest picture when it handles the pending one.
// The slices of a picture are decoded by up to maxSliceThreads threads, and no more than the
// process has cores (FFmpeg's own threads, made by open() and ended by close()); a picture of
// one slice is decoded by the stream thread.
//
// A backlog (the pictures a unit kept encoding while its link was down, arriving at once,
// see CatchUpDetector) is decoded picture by picture, as fast as the decoder goes: each
// depends on the ones before, and the next key picture may be seconds away. It is not
// replayed: in the dropping mode only the picture that began the catch-up is announced (the
// window learns from it that it is catching up) and then the picture that ends it; the ones
// between are held in the buffer unannounced, each replaced by the next. A backlog that ends
// with the unit's last picture for now (a still screen) is told by the stream running dry
// (streamDrained()), and the newest picture is shown then. In the waiting mode
// (render every frame) every picture is shown as ever. Either way the buffer's stats say
// whether the stream is catching up, set before the picture they concern is offered.
//
// Every picture pushed ends in the buffer's counts (VideoStats) as decoded, rejected or
// dropped. The decoder tells no picture apart when it keeps one back (a reordering delay)
// or discards it (no reference to decode it from): the pictures it accepted are followed by
// their PTS until a picture comes out. A picture that comes out settles the ones before it
// in presentation order (lower PTS) as dropped; more of them than the decoder's reordering
// delay can hold are dropped from the oldest on; and those left when the context is flushed
// or closed are dropped.
class Decoder : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxSliceThreads = 4;
    // Pictures larger than 4096 x 4096 pixels are refused (each such packet as a bad one).
    static constexpr qint64 maxPicturePixels = 4096LL * 4096;

    explicit Decoder(VideoBuffer *buffer, QObject *parent = nullptr);
    ~Decoder() override;

    // Monotonic microseconds at which a packet reaches push(); the default is the steady
    // clock. For tests; before open().
    void setClock(std::function<int64_t()> clock);

    bool open(const AVCodec *codec);
    // Decodes one packet (config data already merged in front). A packet the decoder
    // refuses is counted and skipped (true): decoding goes on with the next packet it
    // accepts, and only the first refusal of a run is logged, with its reason. False
    // (the stream must stop) only without an open context or a buffer. Virtual so that
    // a test can see exactly what the stream hands over.
    virtual bool push(const AVPacket *packet);
    // Drops what the open context holds of the stream so far (reference pictures, pictures
    // in flight), so that the next packet decodes as at the start of a stream; the
    // parameter sets it has seen stay. Nothing without an open context.
    void flush();
    // Frees the context; safe after a failed open and when called twice.
    void close();
    void interrupt();
    // Stream thread, while catching up: the stream has read all that came. The catch-up
    // ends, and the newest picture, held so far, is announced.
    void streamDrained();
    bool isCatchingUp() const { return catchUp.isCatchingUp(); } // stream thread

signals:
    void onNewFrame();

private:
    void pushFrame(int64_t ptsUs, int64_t arrivalUs);
    void refused(const QString &reason);
    void accepted();
    // A picture of PTS ptsUs came out: the pictures it settles are counted dropped, and its
    // own is taken off the ones in the decoder.
    void pictureCameOut(int64_t ptsUs);
    // Counts the pictures still in the decoder as dropped (it was flushed or is closing).
    void dropInDecoder();

    VideoBuffer *buffer = nullptr; // not owned
    AVCodecContext *codecContext = nullptr;
    bool isCodecOpen = false;
    quint64 refusedInRun = 0; // stream thread: packets refused since the last one accepted
    std::function<int64_t()> now;
    CatchUpDetector catchUp;  // stream thread
    quint64 heldPictures = 0; // stream thread: pictures held in the current catch-up
    // Stream thread: the PTS of the pictures the decoder accepted that have not come out, in
    // the order they were pushed; never more than its reordering delay after a push.
    std::deque<int64_t> inDecoder;
};

#endif // DECODER_H
