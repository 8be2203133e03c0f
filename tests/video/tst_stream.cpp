#include "common/testenvironment.h"
#include "pictureprobe.h"
#include "simunit.h"
#include "video/decoder.h"
#include "control/qpixtunevent.h"
#include "video/stream.h"
#include "video/videobuffer.h"
#include "video/videosocket.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

constexpr quint64 noPts = ~quint64(0);

struct SeenPacket {
    QByteArray data;
    qint64 pts = 0;
    bool key = false;
    bool operator==(const SeenPacket &other) const { return data == other.data && pts == other.pts; }
};

QByteArray header(quint64 pts, quint32 length)
{
    unsigned char bytes[12];
    qToBigEndian(pts, bytes);
    qToBigEndian(length, bytes + 8);
    return QByteArray(reinterpret_cast<const char *>(bytes), 12);
}

QByteArray record(quint64 pts, const QByteArray &payload)
{
    return header(pts, static_cast<quint32>(payload.size())) + payload;
}

QByteArray bytes(char fill, int size)
{
    return QByteArray(size, fill);
}

// Sees exactly what the stream hands to the decoder; can decode for real as well,
// and can refuse a packet as a failing decoder does.
class RecordingDecoder : public Decoder
{
public:
    using Decoder::Decoder;
    bool push(const AVPacket *packet) override
    {
        SeenPacket seen;
        seen.data = QByteArray(reinterpret_cast<const char *>(packet->data), packet->size);
        seen.pts = packet->pts;
        seen.key = packet->flags & AV_PKT_FLAG_KEY;
        QMutexLocker locker(&mutex);
        if (packets.size() == rejectAt) {
            return false;
        }
        packets << seen;
        locker.unlock();
        return decode ? Decoder::push(packet) : true;
    }
    int count()
    {
        QMutexLocker locker(&mutex);
        return packets.size();
    }
    QList<SeenPacket> seen()
    {
        QMutexLocker locker(&mutex);
        return packets;
    }

    bool decode = false;
    int rejectAt = -1;

private:
    QMutex mutex;
    QList<SeenPacket> packets;
};

} // namespace

Q_DECLARE_METATYPE(QList<SeenPacket>)

class TestStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void routing_data();
    void routing();
    void readCompletesOnlyWhenWhole();
    void closingReleasesWaitingReader();
    void readsAfterCloseReturnAtOnce();
    void startWithoutSocket();
    void simulatedUnit_data();
    void simulatedUnit();

private:
    bool connectPair();

    VideoListener *listener = nullptr;
    QTcpSocket *device = nullptr;     // the glasses' end
    VideoSocket *videoSocket = nullptr; // the computer's end
};

void TestStream::initTestCase()
{
    av_log_set_level(AV_LOG_ERROR);
}

void TestStream::init()
{
    listener = new VideoListener;
    QVERIFY(listener->listen(QHostAddress::LocalHost, 0));
    device = new QTcpSocket;
    device->connectToHost(QHostAddress::LocalHost, listener->serverPort());
    QVERIFY(device->waitForConnected(5000));
    QVERIFY(listener->waitForNewConnection(5000));
    videoSocket = qobject_cast<VideoSocket *>(listener->nextPendingConnection());
    QVERIFY(videoSocket);
}

void TestStream::cleanup()
{
    delete device;
    device = nullptr;
    delete videoSocket;
    videoSocket = nullptr;
    delete listener;
    listener = nullptr;
}

void TestStream::routing_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<SeenPacket>>("expected");
    QTest::addColumn<int>("rejectAt");
    QTest::addColumn<QString>("message");

    const QByteArray config = bytes('c', 30);
    const QByteArray data = bytes('d', 500);
    QTest::newRow("config then data") << record(noPts, config) + record(1000, data)
                                      << QList<SeenPacket>{{config + data, 1000}} << -1 << QString();
    QTest::newRow("two configs then data")
        << record(noPts, bytes('a', 30)) + record(noPts, bytes('b', 20)) + record(7, bytes('d', 100))
        << QList<SeenPacket>{{bytes('a', 30) + bytes('b', 20) + bytes('d', 100), 7}} << -1 << QString();
    QTest::newRow("config between pictures")
        << record(1, bytes('x', 10)) + record(noPts, config) + record(2, bytes('y', 10))
        << QList<SeenPacket>{{bytes('x', 10), 1}, {config + bytes('y', 10), 2}} << -1 << QString();
    QTest::newRow("largest signed PTS is a timestamp")
        << record(0x7fffffffffffffffULL, bytes('d', 40))
        << QList<SeenPacket>{{bytes('d', 40), 0x7fffffffffffffffLL}} << -1 << QString();
    QTest::newRow("empty packet") << record(5, QByteArray()) + record(6, bytes('d', 10))
                                  << QList<SeenPacket>{{QByteArray(), 5}, {bytes('d', 10), 6}} << -1 << QString();
    QTest::newRow("close in mid payload") << record(1, bytes('d', 100)) + header(2, 500) + bytes('e', 200)
                                          << QList<SeenPacket>{{bytes('d', 100), 1}} << -1 << QString();
    QTest::newRow("close in mid header") << record(1, bytes('d', 100)) + header(2, 500).left(5)
                                         << QList<SeenPacket>{{bytes('d', 100), 1}} << -1 << QString();
    QTest::newRow("oversize length") << record(1, bytes('d', 10)) + header(2, 64 * 1024 * 1024 + 1) + record(3, bytes('d', 10))
                                     << QList<SeenPacket>{{bytes('d', 10), 1}} << -1
                                     << QString("Could not allocate packet: length above 64 MiB");
    QTest::newRow("length beyond a signed int") << header(2, 0x80000000u)
                                                << QList<SeenPacket>{} << -1
                                                << QString("Could not allocate packet: length above 64 MiB");
    QTest::newRow("decoder rejects a picture") << record(noPts, config) + record(1, data) + record(2, data)
                                               << QList<SeenPacket>{} << 0 << QString("Could not process frame");
}

void TestStream::routing()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<SeenPacket>, expected);
    QFETCH(int, rejectAt);
    QFETCH(QString, message);

    VideoBuffer buffer;
    QVERIFY(buffer.init());
    RecordingDecoder decoder(&buffer);
    decoder.rejectAt = rejectAt;
    Stream reader;
    reader.setDecoder(&decoder);
    reader.setVideoSocket(videoSocket);
    QSignalSpy stopped(&reader, &Stream::onStreamStop);
    if (!message.isEmpty()) {
        QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    }
    QTest::ignoreMessage(QtDebugMsg, "End of frames");

    // Everything is buffered before the stream thread asks for the first byte: no
    // readyRead() will come for it, so only the posted event lets the reads complete.
    device->write(stream);
    QVERIFY(device->waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(videoSocket->bytesAvailable(), qint64(stream.size()), 5000);
    QVERIFY(reader.startStreaming());

    if (message.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(decoder.count(), expected.size(), 5000);
        device->disconnectFromHost();
    }
    // A failure ends the stream by itself; otherwise the close above ends it.
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
    reader.stopStreaming();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(decoder.seen(), expected);
}

void TestStream::readCompletesOnlyWhenWhole()
{
    VideoBuffer buffer;
    QVERIFY(buffer.init());
    RecordingDecoder decoder(&buffer);
    Stream reader;
    reader.setDecoder(&decoder);
    reader.setVideoSocket(videoSocket);
    QSignalSpy stopped(&reader, &Stream::onStreamStop);
    QVERIFY(reader.startStreaming());

    const QByteArray payload = bytes('p', 1000);
    device->write(header(42, 1000));
    QVERIFY(device->waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(videoSocket->bytesAvailable(), qint64(0), 5000); // header taken
    device->write(payload.left(600));
    QVERIFY(device->waitForBytesWritten(5000));
    // The 600 bytes have left the socket for the reader, which must keep waiting for
    // all 1000: give a wrongly completed read the time to show up.
    QTRY_COMPARE_WITH_TIMEOUT(videoSocket->bytesAvailable(), qint64(0), 5000);
    QTest::qWait(100);
    QCOMPARE(decoder.count(), 0);
    device->write(payload.mid(600));
    QTRY_COMPARE_WITH_TIMEOUT(decoder.count(), 1, 5000);
    QCOMPARE(decoder.seen().first().data, payload);
    QCOMPARE(decoder.seen().first().pts, qint64(42));

    videoSocket->close();
    // The stream thread may report its end before a wait would begin: count, do not wait.
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
    reader.stopStreaming();
    QVERIFY(reader.isFinished());
}

void TestStream::closingReleasesWaitingReader()
{
    VideoBuffer buffer;
    QVERIFY(buffer.init(true)); // waiting mode: stopStreaming must also interrupt the buffer
    Decoder decoder(&buffer);
    Stream reader;
    reader.setDecoder(&decoder);
    reader.setVideoSocket(videoSocket);
    QSignalSpy stopped(&reader, &Stream::onStreamStop);
    QVERIFY(reader.startStreaming());
    QTRY_VERIFY_WITH_TIMEOUT(reader.isRunning(), 5000);

    // As the server's stop() does: close the socket, then wait for the thread.
    videoSocket->close();
    reader.stopStreaming();
    QVERIFY(reader.isFinished());
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
}

// Counts the socket's own events.
class EventCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == static_cast<QEvent::Type>(QPixtunEvent::VideoSocket)) {
            ++count;
        }
        return false;
    }
};

void TestStream::readsAfterCloseReturnAtOnce()
{
    EventCounter counter;
    videoSocket->installEventFilter(&counter);
    device->write(bytes('z', 64));
    QVERIFY(device->waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(videoSocket->bytesAvailable(), qint64(64), 5000);
    videoSocket->close();

    // Called on the socket's own thread: a read that waited would never complete.
    char target[12];
    QCOMPARE(videoSocket->recvBlocking(target, sizeof(target)), 0);
    QCoreApplication::processEvents();
    QCOMPARE(counter.count, 0);
}

void TestStream::startWithoutSocket()
{
    Stream reader;
    QSignalSpy stopped(&reader, &Stream::onStreamStop);
    QVERIFY(!reader.startStreaming());
    QVERIFY(!reader.isRunning());

    // A socket destroyed after it was set counts as none.
    VideoSocket *gone = new VideoSocket;
    reader.setVideoSocket(gone);
    delete gone;
    QVERIFY(!reader.startStreaming());
    QVERIFY(!reader.isRunning());
    QCOMPARE(stopped.count(), 0);
}

void TestStream::simulatedUnit_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<int>("resizeAt");
    QTest::addColumn<QSize>("firstSize");
    QTest::addColumn<QSize>("secondSize");

    QTest::newRow("steady") << QStringList{"--size", "640x360", "--stopAfter", "12", "--holdOpen"}
                            << 12 << -1 << QSize(640, 360) << QSize();
    QTest::newRow("size change") << QStringList{"--size", "640x360", "--stopAfter", "12", "--holdOpen", "--resizeAt", "5"}
                                 << 12 << 5 << QSize(640, 360) << QSize(360, 640);
    QTest::newRow("scaled to maxSize")
        << QStringList{"--size", "1280x720", "--stopAfter", "4", "--holdOpen", "{\"maxSize\": \"720\", \"maxFps\": \"30\"}"}
        << 4 << -1 << QSize(720, 404) << QSize();
}

// The glasses' real stream through socket, stream thread, decoder and buffer (in the
// waiting mode, so that every picture can be checked).
void TestStream::simulatedUnit()
{
    QFETCH(QStringList, switches);
    QFETCH(int, pictures);
    QFETCH(int, resizeAt);
    QFETCH(QSize, firstSize);
    QFETCH(QSize, secondSize);

    SimUnit unit;
    QVERIFY(unit.start(switches));
    QCOMPARE(unit.name, QString("Sim Glasses"));

    VideoBuffer buffer;
    QVERIFY(buffer.init(true));
    RecordingDecoder decoder(&buffer);
    decoder.decode = true;
    QList<int> numbers;
    QList<QSize> sizes;
    connect(&decoder, &Decoder::onNewFrame, this, [&]() {
        buffer.lock();
        const AVFrame *frame = buffer.consumeRenderedFrame();
        numbers << PictureProbe::pictureNumber(frame);
        sizes << QSize(frame->width, frame->height);
        buffer.unlock();
    }, Qt::QueuedConnection);
    Stream reader;
    reader.setDecoder(&decoder);
    reader.setVideoSocket(unit.video);
    QSignalSpy stopped(&reader, &Stream::onStreamStop);
    QVERIFY(reader.startStreaming());

    QTRY_COMPARE_WITH_TIMEOUT(numbers.size(), pictures, 20000);
    unit.video->close();
    reader.stopStreaming();
    QCOMPARE(stopped.count(), 1);

    QList<int> expectedNumbers;
    for (int i = 0; i < pictures; ++i) {
        expectedNumbers << i;
        QCOMPARE(sizes[i], resizeAt >= 0 && i >= resizeAt ? secondSize : firstSize);
    }
    QCOMPARE(numbers, expectedNumbers);

    const QList<SeenPacket> seen = decoder.seen();
    QCOMPARE(seen.size(), pictures);
    const int fps = switches.join(' ').contains("\"maxFps\": \"30\"") ? 30 : 60;
    const QByteArray sps("\x00\x00\x00\x01\x67", 5);
    for (int i = 0; i < pictures; ++i) {
        QCOMPARE(seen[i].pts, qint64(i) * 1000000 / fps);
        // Config data comes merged in front of the first picture of each size, which is a key picture.
        const bool startsSize = i == 0 || i == resizeAt;
        QCOMPARE(seen[i].data.startsWith(sps), startsSize);
        QCOMPARE(seen[i].key, startsSize);
    }
    unit.stop();
}

TESKRA_TEST_MAIN(TestStream)
#include "tst_stream.moc"
