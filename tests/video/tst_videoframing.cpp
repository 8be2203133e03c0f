/*
 * Drives the reader of length-prefixed video records over bytes held in memory and checks what it
 * delivers and how it ends. Helpers build a stream from 12-byte headers and payloads, and a
 * scripted source can fail at a chosen read or claim a local shutdown. The tests call the reader
 * repeatedly with one reused packet, copying what they need and releasing the payload before the
 * next call, until a status other than Record stops the loop. That status, the last header and the
 * source's error text together give the message checked for the user. Further tests check the
 * sizes of the reads asked for, the fixed status texts, and the key flag set on really encoded
 * pictures.
 */
#include <QtTest>

#include "common/testenvironment.h"
#include "h264encoder.h"
#include "testpicture.h"
#include "video/videoframing.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using Status = VideoFraming::Status;
// Lets the status travel through QVariant, which the data tables' columns and QFETCH rely on. It
// has to stand outside any namespace and before the first use as a column type.
Q_DECLARE_METATYPE(VideoFraming::Status)

namespace {
// Nothing ties the length to the bytes that follow, so a row can announce 20 bytes and supply 19,
// or none.
QByteArray header(quint64 pts, quint32 length)
{
    QByteArray bytes(VideoFraming::headerSize, '\0');
    // The number of bytes written follows from the argument's type: quint64 fills bytes 0 to 7 and
    // quint32 bytes 8 to 11. Changing a parameter type would change the layout.
    qToBigEndian(pts, bytes.data());
    qToBigEndian(length, bytes.data() + 8);
    return bytes;
}

// The length is taken from the payload, so a record built here is always consistent; cut-short
// ones are made from header() instead.
QByteArray record(quint64 pts, const QByteArray &payload)
{
    return header(pts, quint32(payload.size())) + payload;
}

// Memory, with the connection's other ways to end: a read that fails, or a shut-down here.
class EndingSource : public VideoFraming::MemorySource
{
public:
    // The failing index counts read calls from 0, headers and payloads alike; -1 matches no call.
    EndingSource(const QByteArray &bytes, int failing, bool shutDownHere)
        : MemorySource(bytes)
        , failingRead(failing)
        , shutDown(shutDownHere)
    { }
    qint32 read(char *buffer, qint32 size) override
    {
        // The size asked for is noted before the outcome is known, so failed and short reads are
        // listed too.
        readSizes << size;
        return reads++ == failingRead ? -1 : MemorySource::read(buffer, size);
    }
    QList<qint32> readSizes;
    bool wasShutDown() const override { return shutDown; }
    // The counter has already moved past the failing read when it returns, so the text appears
    // from that read on. The second condition is needed because with -1 the first would hold from
    // the start.
    QString errorText() const override
    {
        return reads > failingRead && failingRead >= 0 ? "Connection reset by peer" : "";
    }

private:
    int reads = 0;
    int failingRead;
    bool shutDown;
};

// Owns the packet and any payload still in it, so a check that returns early from a test leaks
// nothing. Copying it would free the same packet twice.
struct Packet {
    AVPacket *packet = av_packet_alloc();
    ~Packet() { av_packet_free(&packet); }
};
} // namespace

class tst_VideoFraming : public QObject
{
    Q_OBJECT
private slots:
    void readRecords_data();
    void readRecords();
    void payloadGrowsWithItsBytes_data();
    void payloadGrowsWithItsBytes();
    void descriptions();
    void keyFrames();
};

// Reads records from bytes until the stream ends; each row lists the records (PTS as the
// packet carries it, payload) and the status that ends the stream.
void tst_VideoFraming::readRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("failingRead"); // index of the read that fails, -1 none
    QTest::addColumn<bool>("shutDown");
    QTest::addColumn<QList<qint64>>("pts");
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::addColumn<Status>("end");
    QTest::addColumn<QString>("cause"); // the end as the user is told it

    const QString ended = "The video stream from the glasses ended";
    const QByteArray picture("picture-bytes");
    const QByteArray config("sps+pps");
    const quint64 configPts = VideoFraming::configPts;
    QTest::newRow("nothing") << QByteArray() << -1 << false << QList<qint64>() << QList<QByteArray>() << Status::Closed
                             << ended;
    QTest::newRow("one picture") << record(1000, picture) << -1 << false << QList<qint64>{1000}
                                 << QList<QByteArray>{picture} << Status::Closed << ended;
    // The configuration record's special PTS must reach the packet as "no timestamp", while the
    // picture after it keeps its 40.
    QTest::newRow("config then picture") << record(configPts, config) + record(40, picture) << -1 << false
                                         << QList<qint64>{AV_NOPTS_VALUE, 40} << QList<QByteArray>{config, picture}
                                         << Status::Closed << ended;
    QTest::newRow("largest PTS is a timestamp")
        << record(0x7FFFFFFFFFFFFFFFull, picture) << -1 << false << QList<qint64>{0x7FFFFFFFFFFFFFFFll}
        << QList<QByteArray>{picture} << Status::Closed << ended;
    // An empty payload is still a record and does not end the stream: the picture behind it is
    // read as well.
    QTest::newRow("zero length") << header(5, 0) + record(6, picture) << -1 << false << QList<qint64>{5, 6}
                                 << QList<QByteArray>{QByteArray(), picture} << Status::Closed << ended;
    // Only 7 of the second header's 12 bytes arrive; the record before it is still delivered.
    QTest::newRow("short header") << record(1, picture) + header(2, 4).left(7) << -1 << false << QList<qint64>{1}
                                  << QList<QByteArray>{picture} << Status::EndedInsideHeader
                                  << ended + " in the middle of a packet header";
    QTest::newRow("short payload") << header(1, 20) + QByteArray(19, 'x') << -1 << false << QList<qint64>()
                                   << QList<QByteArray>() << Status::EndedInsideRecord
                                   << ended + " in the middle of a picture";
    QTest::newRow("header without payload") << header(1, 20) << -1 << false << QList<qint64>() << QList<QByteArray>()
                                            << Status::EndedInsideRecord << ended + " in the middle of a picture";
    // The cap itself is allowed, so this row ends for want of payload bytes and not as TooLong.
    QTest::newRow("at the cap") << header(1, VideoFraming::maxPacketSize) << -1 << false << QList<qint64>()
                                << QList<QByteArray>() << Status::EndedInsideRecord
                                << ended + " in the middle of a picture";
    // One byte over the cap would round to 64 MiB, hence the "just over" in the expected text.
    QTest::newRow("over the cap") << header(1, VideoFraming::maxPacketSize + 1) + QByteArray(64, 'x') << -1 << false
                                  << QList<qint64>() << QList<QByteArray>() << Status::TooLong
                                  << ended +
            ": the glasses sent a picture of just over 64 MiB, more than the 64 MiB allowed";
    // The length has to stay unsigned: as a signed 32-bit number it would be -1 and slip under the
    // cap.
    QTest::newRow("length 2^32-1") << header(1, 0xFFFFFFFFu) << -1 << false << QList<qint64>() << QList<QByteArray>()
                                   << Status::TooLong
                                   << ended + ": the glasses sent a picture of 4.0 GiB, more than the 64 MiB allowed";
    QTest::newRow("80 MiB") << record(1, picture) + header(2, 80 * 1024 * 1024) << -1 << false << QList<qint64>{1}
                            << QList<QByteArray>{picture} << Status::TooLong
                            << ended + ": the glasses sent a picture of 80 MiB, more than the 64 MiB allowed";
    // The same status as for a cut-short picture, but the header's PTS selects other words for the
    // user.
    QTest::newRow("config data cut short")
        << header(configPts, 20) + config << -1 << false << QList<qint64>() << QList<QByteArray>()
        << Status::EndedInsideRecord << ended + " in the middle of its configuration data";
    // The 5 bytes would otherwise count as an end inside a header; a shutdown from this side turns
    // it into an ordinary close.
    QTest::newRow("shut down inside a header")
        << header(1, 4).left(5) << -1 << true << QList<qint64>() << QList<QByteArray>() << Status::Closed << ended;
    QTest::newRow("shut down inside a payload")
        << header(1, 4) + "ab" << -1 << true << QList<qint64>() << QList<QByteArray>() << Status::Closed << ended;
    QTest::newRow("header read fails")
        << record(1, picture) << 0 << false << QList<qint64>() << QList<QByteArray>() << Status::ReadError
        << QString("The video stream from the glasses could not be read: Connection reset by peer");
    // Reads 0 and 1 fetch the first record's header and payload, 2 the second header, and 3, the
    // second payload, fails. The first record stays delivered.
    QTest::newRow("payload read fails")
        << record(1, picture) + record(2, picture) << 3 << false << QList<qint64>{1} << QList<QByteArray>{picture}
        << Status::ReadError
        << QString("The video stream from the glasses could not be read: Connection reset by peer");
}

void tst_VideoFraming::readRecords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, failingRead);
    QFETCH(bool, shutDown);
    QFETCH(QList<qint64>, pts);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(Status, end);
    QFETCH(QString, cause);

    EndingSource source(bytes, failingRead, shutDown);
    Packet packet;
    QList<qint64> readPts;
    QList<QByteArray> readPayloads;
    Status status;
    VideoFraming::Header header;
    // The header outlives the loop because the message for the end is built from the last one
    // read.
    while ((status = VideoFraming::readRecord(source, packet.packet, &header)) == Status::Record) {
        readPts << packet.packet->pts;
        // Copies the bytes, since the packet's buffer is released a few lines on.
        readPayloads << QByteArray(reinterpret_cast<const char *>(packet.packet->data), packet.packet->size);
        QCOMPARE(packet.packet->dts, AV_NOPTS_VALUE);
        av_packet_unref(packet.packet);
        // No row holds more than two records, so this only stops a reader that never reports an
        // end.
        QVERIFY(readPts.size() <= 8);
    }
    QCOMPARE(status, end);
    QCOMPARE(VideoFraming::endCause(status, header, source.errorText()), cause);
    QCOMPARE(readPts, pts);
    QCOMPARE(readPayloads, payloads);
    // A stream that ends leaves nothing behind in the packet.
    QVERIFY(!packet.packet->buf);
    QCOMPARE(packet.packet->size, 0);
}

// A header reserves memory only for bytes that come: the payload is read in reads that
// double the packet, and a record that stops early has cost no more than twice its bytes.
void tst_VideoFraming::payloadGrowsWithItsBytes_data()
{
    QTest::addColumn<quint32>("length");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QList<qint32>>("reads");
    QTest::addColumn<Status>("end");

    const qint32 first = VideoFraming::firstReadSize;
    QTest::newRow("one read") << quint32(first) << first << QList<qint32>{12, first} << Status::Record;
    // The packet grows from first to 2 * first with the second read. Doubling again would allow 2
    // * first more, but only first + 5 bytes remain, so the third read asks for just those.
    QTest::newRow("three reads") << quint32(3 * first + 5) << 3 * first + 5
                                 << QList<qint32>{12, first, first, first + 5} << Status::Record;
    // The second read asks for first bytes and gets 1000. The packet has then grown to 2 * first,
    // far from the announced maximum.
    QTest::newRow("largest length, few bytes")
        << VideoFraming::maxPacketSize << first + 1000 << QList<qint32>{12, first, first} << Status::EndedInsideRecord;
}

void tst_VideoFraming::payloadGrowsWithItsBytes()
{
    QFETCH(quint32, length);
    QFETCH(int, sent);
    QFETCH(QList<qint32>, reads);
    QFETCH(Status, end);

    QByteArray payload(sent, '\0');
    for (int i = 0; i < sent; ++i) {
        // As 7 is odd, the pattern passes through all 256 byte values before repeating, so a byte
        // lost or shifted between two reads shows.
        payload[i] = char(i * 7);
    }
    EndingSource source(header(9, length) + payload, -1, false);
    Packet packet;
    QCOMPARE(VideoFraming::readRecord(source, packet.packet), end);
    QCOMPARE(source.readSizes, reads);
    if (end == Status::Record) {
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(packet.packet->data), packet.packet->size), payload);
        QCOMPARE(packet.packet->pts, 9);
    }
}

void tst_VideoFraming::descriptions()
{
    // Null stands for the two statuses that are no failure and have nothing to report.
    QCOMPARE(VideoFraming::describe(Status::Record), nullptr);
    QCOMPARE(VideoFraming::describe(Status::Closed), nullptr);
    QCOMPARE(VideoFraming::describe(Status::TooLong), "Could not allocate packet: length above 64 MiB");
    QCOMPARE(VideoFraming::describe(Status::EndedInsideHeader), "Video stream ended inside a packet header");
    QCOMPARE(VideoFraming::describe(Status::EndedInsideRecord), "Video stream ended inside a packet");
    QCOMPARE(VideoFraming::describe(Status::ReadError), "Could not read the video stream");
    QCOMPARE(VideoFraming::describe(Status::NoMemory), "Could not allocate packet");
}

// The key flag comes from the pictures themselves: the first picture of a stream is a key
// picture, the next one predicted, and a record of garbage is none.
void tst_VideoFraming::keyFrames()
{
    H264Encoder encoder;
    QVERIFY(encoder.open(QSize(64, 48), 30, 200000, "ultrafast"));
    TestPicture picture;
    QList<QByteArray> coded;
    for (int i = 0; i < 2; ++i) {
        picture.render(encoder.nextFrame(), i);
        coded << encoder.encode(i * 33333);
        QVERIFY(!coded.last().isEmpty());
    }
    // The configuration data shares a record with the first picture. The garbage contains no zero
    // byte, so no H.264 start code can be found in it.
    const QList<QByteArray> payloads{encoder.configData() + coded[0], coded[1], QByteArray(100, '\x55')};
    const QList<bool> expected{true, false, false};

    AVCodecContext *context = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_H264);
    QVERIFY(context && parser);
    // Each record holds a whole picture, so the parser need not wait for the next one to find
    // where it ends.
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    QByteArray bytes;
    for (const QByteArray &payload : payloads) {
        bytes += record(1, payload);
    }
    VideoFraming::MemorySource source(bytes);
    Packet packet;
    QList<bool> keys;
    while (VideoFraming::readRecord(source, packet.packet) == Status::Record) {
        VideoFraming::markKeyFrame(parser, context, packet.packet);
        // The flag must be read before the unref, which resets the packet's fields.
        keys << bool(packet.packet->flags & AV_PKT_FLAG_KEY);
        av_packet_unref(packet.packet);
    }
    // Freed ahead of the comparison, because a failing QCOMPARE returns from the test at once.
    av_parser_close(parser);
    avcodec_free_context(&context);
    QCOMPARE(keys, expected);
}

TESKRA_TEST_MAIN(tst_VideoFraming)
#include "tst_videoframing.moc"
