#ifndef VIDEOFRAMING_H
#define VIDEOFRAMING_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdint>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVPacket;

// The framing of the video connection after the device-information block: an unbroken run
// of records, each a 12-byte header (PTS in microseconds, big-endian u64, all ones for config
// data; payload length, big-endian u32) and then the payload, one whole coded picture or the
// parameter sets. The stream ends with the connection; nothing marks it.
//
// readRecord() reads one record from a Source into a packet and says whether the stream goes
// on and, if not, why. Stream runs it on the video connection's reading end; a MemorySource
// runs the same parse over bytes in memory (a recorded stream, the tests, the fuzz target).
// Every function here works on its arguments only and may run on any thread.
class VideoFraming
{
public:
    static constexpr int headerSize = 12;
    // The PTS field's no-PTS marker: the record holds config data.
    static constexpr quint64 configPts = ~quint64(0);
    // Larger payloads than this are refused instead of reserving their memory: no coded
    // picture comes near it, so such a length means a broken stream.
    static constexpr quint32 maxPacketSize = 64u * 1024u * 1024u;
    // A payload is read straight into its packet, which grows with the bytes that came: a
    // header alone reserves at most this much, whatever length it announces. Coded pictures
    // of the unit's screen are mostly smaller, and a larger one costs a copy per doubling.
    static constexpr qint32 firstReadSize = 64 * 1024;

    // The blocking reads a record is made of.
    class Source
    {
    public:
        virtual ~Source() = default;
        // Blocks until exactly size bytes are in buffer (returns size), the input ends
        // (returns 0) or reading fails (returns -1). A read never completes in parts.
        virtual qint32 read(char *buffer, qint32 size) = 0;
        // The read that returned 0 had received part of its bytes.
        virtual bool endedInsideRead() const = 0;
        // The end came from this side (the connection was shut down here), not from the unit.
        virtual bool wasShutDown() const = 0;
        // Why the read that returned -1 failed, in words ("Connection reset by peer"); empty
        // when nothing failed or the source cannot tell.
        virtual QString errorText() const { return QString(); }
    };

    // Reads from bytes in memory, which end where the connection would.
    class MemorySource : public Source
    {
    public:
        explicit MemorySource(QByteArray bytes);
        qint32 read(char *buffer, qint32 size) override;
        bool endedInsideRead() const override { return partialEnd; }
        bool wasShutDown() const override { return false; }
        // Bytes not read yet.
        qint64 remaining() const { return data.size() - position; }

    private:
        QByteArray data;
        qint64 position = 0;
        bool partialEnd = false;
    };

    struct Header {
        quint64 pts = 0;    // the field as sent; configPts for config data
        quint32 length = 0; // payload bytes that follow
        bool isConfig() const { return pts == configPts; }
    };

    enum class Status {
        Record,            // a whole record is in the packet
        Closed,            // the connection ended between records, or was shut down here
        ReadError,         // reading failed
        EndedInsideHeader, // the unit closed the connection inside a header
        EndedInsideRecord, // the unit closed the connection inside a payload
        TooLong,           // a length above maxPacketSize
        NoMemory,          // the packet could not be allocated
    };

    // Decodes the header at bytes (headerSize bytes).
    static Header parseHeader(const unsigned char *bytes);

    // Reads one record into packet (unreferenced on entry). Record: the packet holds the
    // payload, its PTS is the header's, or AV_NOPTS_VALUE for config data, its DTS as
    // av_new_packet leaves it; header, when given, receives the header. Any other status
    // leaves the packet unreferenced, and the stream ends there. A record of length 0 is a
    // Record with an empty packet.
    static Status readRecord(Source &source, AVPacket *packet, Header *header = nullptr);

    // The line to log for a status that ends the stream; null for Record and Closed, which
    // are no faults.
    static const char *describe(Status status);

    // Why the stream ended, in words for the user ("The video stream from the glasses ended
    // in the middle of a picture"); empty for Record. header is what readRecord() gave for
    // the record it was reading (looked at only where a whole header had come), readError
    // the source's errorText() after a failed read.
    static QString endCause(Status status, const Header &header, const QString &readError);

    // Runs the H.264 parser (complete-frames mode) over a data packet, only to learn whether
    // it holds a key picture, and sets AV_PKT_FLAG_KEY if so.
    static void markKeyFrame(AVCodecParserContext *parser, AVCodecContext *context, AVPacket *packet);
};

#endif // VIDEOFRAMING_H
