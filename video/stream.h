#ifndef STREAM_H
#define STREAM_H

#include <QPointer>
#include <QThread>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVPacket;
class Decoder;
class Recorder;
class VideoSocket;

// Reads the framed H.264 stream of one device connection on its own thread:
// 12-byte header (PTS in microseconds, all ones for config data; payload length),
// then the payload. Config data is merged in front of the next picture, every
// picture is decoded (and recorded, when a recorder is set), and onStreamStop() is emitted as the thread's last action.
class Stream : public QThread
{
    Q_OBJECT
public:
    // Larger payloads than this are refused instead of reserving their memory: no
    // coded picture comes near it, so such a length means a broken stream.
    static constexpr quint32 maxPacketSize = 64u * 1024u * 1024u;

    explicit Stream(QObject *parent = nullptr);
    ~Stream() override;

    // Called before the thread starts.
    void setVideoSocket(VideoSocket *videoSocket);
    void setDecoder(Decoder *decoder);
    // Only for a connection that records to a file.
    void setRecorder(Recorder *recorder);

    // False (and no thread) without a socket.
    bool startStreaming();
    // The socket must be closed first (the server's stop() does it): that releases the
    // blocking read, and interrupt() releases a wait in the frame buffer.
    void stopStreaming();

signals:
    void onStreamStop();

protected:
    void run() override;

private:
    bool recvPacket(AVPacket *packet);
    bool pushPacket(AVPacket *packet);
    bool processConfigPacket(AVPacket *packet);
    bool parsePacket(AVPacket *packet);
    bool processFrame(AVPacket *packet);

    QPointer<VideoSocket> videoSocket;
    Recorder *recorder = nullptr; // not owned
    Decoder *decoder = nullptr; // not owned
    // The members below belong to the stream thread while it runs.
    AVCodecContext *codecContext = nullptr; // given to the parser, never opened
    AVCodecParserContext *parser = nullptr;
    bool hasPending = false;
    AVPacket *pending = nullptr; // config data, then the picture it is merged with
};

#endif // STREAM_H
