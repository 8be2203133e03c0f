#ifndef DECODER_H
#define DECODER_H

#include <QObject>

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
class Decoder : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxSliceThreads = 4;
    // Pictures larger than 4096 x 4096 pixels are refused (each such packet as a bad one).
    static constexpr qint64 maxPicturePixels = 4096LL * 4096;

    explicit Decoder(VideoBuffer *buffer, QObject *parent = nullptr);
    ~Decoder() override;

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

signals:
    void onNewFrame();

private:
    void pushFrame();
    void refused(const QString &reason);
    void accepted();

    VideoBuffer *buffer = nullptr; // not owned
    AVCodecContext *codecContext = nullptr;
    bool isCodecOpen = false;
    quint64 refusedInRun = 0; // stream thread: packets refused since the last one accepted
};

#endif // DECODER_H
