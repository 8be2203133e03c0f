#ifndef H264ENCODER_H
#define H264ENCODER_H

#include <QByteArray>
#include <QSize>
#include <QString>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// libx264 through libavcodec, set up as a screen encoder on a phone is: no B pictures,
// no look-ahead, one coded picture out per picture in, a key picture only every
// keyIntervalMs (and at the first picture), never at a scene cut. The parameter sets are
// kept apart (global header), to be sent as the config packet.
class H264Encoder
{
public:
    H264Encoder() = default;
    ~H264Encoder();

    // Real units make a key picture every 10 s.
    static constexpr int defaultKeyIntervalMs = 10000;

    bool open(const QSize &size, int fps, int bitRate, const QString &preset, int keyIntervalMs = defaultKeyIntervalMs);
    void close();

    QByteArray configData() const;
    // The frame to draw the next picture into (YUV420P of the encoder's size), writable.
    AVFrame *nextFrame();
    // Encodes the frame; the coded picture, or empty on failure.
    QByteArray encode(int64_t pts);
    QString errorText() const { return lastError; }

private:
    AVCodecContext *context = nullptr;
    AVFrame *pictureFrame = nullptr;
    AVPacket *packet = nullptr;
    QString lastError;
};

#endif // H264ENCODER_H
