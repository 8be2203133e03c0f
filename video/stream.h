#ifndef STREAM_H
#define STREAM_H

#include "video/videoframing.h"
#include "video/videosocket.h"

#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QVector>

#include <memory>

struct AVCodec;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVPacket;
class Decoder;
class Recorder;

// Reads the framed H.264 stream of one device connection on its own thread:
// 12-byte header (PTS in microseconds, all ones for config data; payload length),
// then the payload. Config data is merged in front of the next picture, every
// picture is decoded (and recorded, when a recorder is set), and onStreamStop() is
// emitted as the thread's last action.
//
// The thread reads the socket itself, through the VideoSocket's reading end that
// startStreaming() takes over on the GUI thread, record by record with VideoFraming: a
// header, then the payload straight into the packet, and nothing more, so a unit that
// sends faster than the pictures are decoded is held back by TCP. Memory per connection is
// bounded by one packet (maxPacketSize), the pending config data (maxPendingConfig) and the
// hand-off (VideoSocket::handOffLimit).
//
// What ends the stream: the connection's end or close, a broken framing (a length above
// maxPacketSize, a connection that ends inside a record: both logged), a recorder that
// refuses a packet, a decoder that cannot decode at all. What does not: a packet the
// decoder refuses (skipped, see Decoder::push), a record of length 0 (nothing to route:
// skipped), pictures before any config data (the decoder refuses them).
//
// A recording that begins in a running stream needs a key picture to start from, and the
// unit sends one only every few seconds. So the stream keeps the pictures since the last key
// picture (the group: references to the packets' data, no copies, owned and touched by the
// stream thread alone), with the config data that came before that key picture. A recording
// taken over then begins with that config data and the group, so it holds everything from
// the press on. The group is bounded by maxGroupDurationUs and maxGroupBytes; a group that
// grows past them is dropped (logged once per group), and a recording that begins before
// the next key picture begins there, as without a group.
class Stream : public QThread
{
    Q_OBJECT
public:
    // Larger payloads are refused instead of reserving their memory (see VideoFraming).
    static constexpr quint32 maxPacketSize = VideoFraming::maxPacketSize;
    // Config data waiting for a picture is kept up to this size. Parameter sets are tens of
    // bytes; a unit that sends config packet after config packet without a picture would
    // otherwise grow it without end. Beyond it only the newest config packet is kept: it
    // describes the stream that follows.
    static constexpr int maxPendingConfig = 1024 * 1024;
    // Bounds of the group kept for a recording that begins late: its pictures' times from
    // the key picture, and the memory its packets hold.
    static constexpr int64_t maxGroupDurationUs = 30 * 1000000LL;
    static constexpr qint64 maxGroupBytes = 64 * 1024 * 1024;
    // While catching up, a stream that has nothing more to read for this long has read its
    // backlog, and the newest picture is shown (see Decoder::streamDrained).
    static constexpr int drainedAfterMs = 100;

    explicit Stream(QObject *parent = nullptr);
    // Stops the thread (stopStreaming), so that deleting a running stream is safe. While the
    // thread runs its decoder must be there; once it has ended, nothing of it is touched.
    ~Stream() override;

    // Called before the thread starts.
    void setVideoSocket(VideoSocket *videoSocket);
    void setDecoder(Decoder *decoder);
    // Only for a connection that records to a file from its start; called before the
    // thread starts.
    void setRecorder(Recorder *recorder);
    // A recording that begins while the stream runs (any thread): the stream thread takes it
    // over before its next packet, opens it, gives it the config data and the kept group
    // (from the last key picture on), then every picture that follows, with times counted
    // from that key picture. Without a kept group it begins at the next key picture. The
    // recorder it fed before is no longer fed (stop it first); the caller keeps both until
    // the thread has ended. Without a running thread it is the same as setRecorder.
    void startRecording(Recorder *recorder);
    // Takes back a recording that the stream thread has not taken over yet; false once it has.
    bool cancelPendingRecording(Recorder *recorder);

    // False (and no thread) without a socket. Hands the socket over to the stream
    // thread (VideoSocket::startReading); GUI thread.
    bool startStreaming();
    // Ends the thread and waits for it (GUI thread): shuts the reading end down, which
    // releases the blocking read, and interrupts the decoder, which releases a wait in the
    // frame buffer. The connection ends with it. Does nothing once the thread has ended, nor
    // without a thread.
    void stopStreaming();

signals:
    // The thread's last action. cause tells why the stream ended, in words for the user
    // ("The video stream from the glasses ended in the middle of a picture"); empty when it
    // was shut down from this side.
    void onStreamStop(const QString &cause);

protected:
    void run() override;

private:
    bool recvPacket(AVPacket *packet);
    // Keeps the first cause of the end; later ones follow from it.
    void setEndCause(const QString &cause);
    bool pushPacket(AVPacket *packet);
    bool processConfigPacket(AVPacket *packet);
    bool parsePacket(AVPacket *packet);
    bool processFrame(AVPacket *packet);
    // Stream thread: takes over a recording asked for by startRecording.
    void takePendingRecording();
    // Stream thread: a key picture begins a new group; other pictures join the current one
    // while it stays within its bounds.
    void keepInGroup(const AVPacket *packet);
    void clearGroup();
    // Stream thread: pushes a picture to the recorder, its times counted from
    // recordingStartPts.
    void recordPicture(AVPacket *packet);

    QPointer<VideoSocket> videoSocket;
    std::shared_ptr<VideoSocket::ReadEnd> readEnd; // taken over by startStreaming()
    Recorder *recorder = nullptr;                  // not owned
    Decoder *decoder = nullptr;                    // not owned
    // The same end for stopStreaming(), GUI thread only: the stream thread lets go of readEnd
    // as it ends, so no other thread may touch that pointer.
    std::weak_ptr<VideoSocket::ReadEnd> endToShutDown;
    // The members below belong to the stream thread while it runs.
    AVCodecContext *codecContext = nullptr; // given to the parser, never opened
    AVCodecParserContext *parser = nullptr;
    bool hasPending = false;
    AVPacket *pending = nullptr; // config data, then the picture it is merged with
    bool configDropped = false;  // older config data was dropped since the last picture
    const AVCodec *codec = nullptr;
    AVPacket *lastConfig = nullptr;   // the newest config data, for a recording that begins late
    bool recorderWaitsForKey = false; // a late recording begins at a key picture
    int64_t recordingStartPts = 0;    // subtracted from a late recording's times
    QString endCause;                 // handed to the GUI thread by onStreamStop()
    // The kept group (see the class comment); stream thread only.
    QVector<AVPacket *> group;       // owned references, oldest (the key picture) first
    AVPacket *groupConfig = nullptr; // the config data before the group's key picture
    qint64 groupBytes = 0;           // memory the group's packets hold
    int64_t groupStartPts = 0;       // the key picture's
    bool hasGroup = false;           // false before the first key picture and after a drop

    QMutex pendingMutex;
    Recorder *pendingRecorder = nullptr; // guarded by pendingMutex
};

#endif // STREAM_H
