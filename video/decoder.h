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
class Decoder : public QObject
{
    Q_OBJECT
public:
    explicit Decoder(VideoBuffer *buffer, QObject *parent = nullptr);
    ~Decoder() override;

    bool open(const AVCodec *codec);
    // Decodes one packet (config data already merged in front). False means the stream
    // must stop. Virtual so that a test can see exactly what the stream hands over.
    virtual bool push(const AVPacket *packet);
    // Frees the context; safe after a failed open and when called twice.
    void close();
    void interrupt();

signals:
    void onNewFrame();

private:
    void pushFrame();

    VideoBuffer *buffer = nullptr; // not owned
    AVCodecContext *codecContext = nullptr;
    bool isCodecOpen = false;
};

#endif // DECODER_H
