#include "common/testenvironment.h"
#include "pictureprobe.h"
#include "simunit.h"
#include "video/decoder.h"
#include "video/stream.h"
#include "video/videobuffer.h"
#include "video/videosocket.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtEndian>

#include <cerrno>
#include <memory>
#include <sys/socket.h>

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
        if (gated) {
            gate.acquire();
        }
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
    bool gated = false; // each push waits for one release of the gate
    QSemaphore gate;

private:
    QMutex mutex;
    QList<SeenPacket> packets;
};

// A simulated unit streaming through a video socket, a stream thread, a decoder and a
// two-frame buffer, with the GUI thread's side played as the view plays it: on the
// decoder's queued signal it takes the newest picture under the buffer's lock, counts it as
// shown and keeps its number and size. A test sets what differs (the unit's switches, the
// buffer's mode, the decoder and its settings) and checks what came.
template <typename DecoderType = Decoder> struct StreamRig {
    StreamRig()
    {
        QObject::connect(
            &decoder, &Decoder::onNewFrame, &decoder,
            [this]() {
                VideoBuffer::Locker locker(buffer);
                const AVFrame *frame = buffer.consumeRenderedFrame();
                numbers << PictureProbe::pictureNumber(frame);
                sizes << QSize(frame->width, frame->height);
                buffer.countShown();
            },
            Qt::QueuedConnection);
    }

    // Starts the unit with these switches and streams from it into a buffer that keeps
    // every picture (renderEveryFrame) or only the newest. Empty, or what failed.
    QString start(const QStringList &switches, bool renderEveryFrame)
    {
        if (!unit.start(switches)) {
            return "the simulated glasses did not connect";
        }
        if (!buffer.init(renderEveryFrame)) {
            return "the frame buffer could not be allocated";
        }
        reader.setDecoder(&decoder);
        reader.setVideoSocket(unit.video);
        if (!reader.startStreaming()) {
            return "the stream did not start";
        }
        return QString();
    }

    // Closes the video connection, stops the stream and makes sure the unit is gone.
    void stop()
    {
        if (unit.video) {
            unit.video->close();
        }
        reader.stopStreaming();
        unit.stop();
    }

    SimUnit unit;
    VideoBuffer buffer;
    DecoderType decoder{&buffer};
    Stream reader;
    QSignalSpy stopped{&reader, &Stream::onStreamStop};
    QList<int> numbers; // of the pictures taken, in order
    QList<QSize> sizes; // of the same pictures
};

// Collects the video log lines, to count them.
class VideoLog
{
public:
    VideoLog()
    {
        lines().clear();
        previous = qInstallMessageHandler(&VideoLog::handle);
    }
    ~VideoLog() { qInstallMessageHandler(previous); }
    int count(const QString &start) const
    {
        QMutexLocker locker(&lock());
        int n = 0;
        for (const QString &line : lines()) {
            n += line.startsWith(start) ? 1 : 0;
        }
        return n;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &text)
    {
        if (context.category && QByteArray(context.category) == "teskra.video") {
            QMutexLocker locker(&lock());
            lines() << text;
        }
    }
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    static QMutex &lock()
    {
        static QMutex mutex;
        return mutex;
    }
    QtMessageHandler previous = nullptr;
};

// Sends numbered 64 KiB records from a raw descriptor without blocking, until the
// receiving side holds it back or far too much has gone.
class Flood
{
public:
    static constexpr int recordSize = 64 * 1024;
    explicit Flood(int socketFd)
        : fd(socketFd)
    {
        next();
    }

    // Sends until nothing more is taken for many rounds of the event loop (held back:
    // true), or until `limit` bytes in all have gone (not held back: false).
    bool sendUntilHeldBack(qint64 limit)
    {
        int quietRounds = 0;
        while (sent < limit) {
            const qint64 before = sent;
            sendSome();
            quietRounds = sent == before ? quietRounds + 1 : 0;
            if (quietRounds >= 40) {
                return true;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(5);
        }
        return false;
    }
    // Completes the record in progress once the receiver drains again.
    bool finishRecord()
    {
        for (int round = 0; offset > 0 && round < 20000; ++round) {
            sendSome(true);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return offset == 0;
    }

    qint64 sent = 0;
    int complete = 0; // records sent whole

private:
    void next()
    {
        current =
            header(quint64(complete), recordSize) + QByteArray(recordSize, static_cast<char>('a' + complete % 26));
        offset = 0;
    }
    void sendSome(bool onlyCurrent = false)
    {
        for (;;) {
            const ssize_t n = ::send(fd, current.constData() + offset, static_cast<size_t>(current.size() - offset),
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += n;
            offset += static_cast<int>(n);
            if (offset == current.size()) {
                ++complete;
                next();
                if (onlyCurrent) {
                    return;
                }
            }
        }
    }

    int fd;
    QByteArray current;
    int offset = 0;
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
    void readsAfterTheEndReturnAtOnce_data();
    void readsAfterTheEndReturnAtOnce();
    void destroyingOpenSocket_data();
    void destroyingOpenSocket();
    void floodIsHeldBack();
    void startWithoutSocket();
    void deletingStream_data();
    void deletingStream();
    void simulatedUnit_data();
    void simulatedUnit();
    void badRecordsFromUnit_data();
    void badRecordsFromUnit();
    void countersWhileTheGuiThreadIsBusy();

private:
    VideoListener *listener = nullptr;
    QTcpSocket *device = nullptr;       // the glasses' end
    VideoSocket *videoSocket = nullptr; // the computer's end
};

void TestStream::initTestCase()
{
    av_log_set_level(AV_LOG_QUIET);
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
    QTest::addColumn<QString>("message"); // critical; ends the stream by itself
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("cause"); // what the end tells the user
    const QString ended = "The video stream from the glasses ended";

    const QByteArray config = bytes('c', 30);
    const QByteArray data = bytes('d', 500);
    QTest::newRow("config then data") << record(noPts, config) + record(1000, data)
                                      << QList<SeenPacket>{{config + data, 1000}} << -1 << QString() << QString()
                                      << ended;
    QTest::newRow("two configs then data")
        << record(noPts, bytes('a', 30)) + record(noPts, bytes('b', 20)) + record(7, bytes('d', 100))
        << QList<SeenPacket>{{bytes('a', 30) + bytes('b', 20) + bytes('d', 100), 7}} << -1 << QString() << QString()
        << ended;
    QTest::newRow("config between pictures")
        << record(1, bytes('x', 10)) + record(noPts, config) + record(2, bytes('y', 10))
        << QList<SeenPacket>{{bytes('x', 10), 1}, {config + bytes('y', 10), 2}} << -1 << QString() << QString()
        << ended;
    QTest::newRow("largest signed PTS is a timestamp")
        << record(0x7fffffffffffffffULL, bytes('d', 40)) << QList<SeenPacket>{{bytes('d', 40), 0x7fffffffffffffffLL}}
        << -1 << QString() << QString() << ended;
    // A decoder takes an empty packet for the end of the stream: empty records are skipped.
    QTest::newRow("empty records skipped")
        << record(5, QByteArray()) + record(noPts, QByteArray()) + record(noPts, config) + record(5, QByteArray()) +
            record(6, bytes('d', 10))
        << QList<SeenPacket>{{config + bytes('d', 10), 6}} << -1 << QString() << QString() << ended;
    // 20 config packets of 100 KiB without a picture: beyond 1 MiB the older ones go,
    // the newest stay in order.
    QByteArray flood;
    QByteArray newest;
    for (int i = 0; i < 20; ++i) {
        flood += record(noPts, bytes(static_cast<char>('A' + i), 100 * 1024));
        if (i >= 10) {
            newest += bytes(static_cast<char>('A' + i), 100 * 1024);
        }
    }
    QTest::newRow("config flood keeps the newest")
        << flood + record(9, data) + record(noPts, config) + record(10, data)
        << QList<SeenPacket>{{newest + data, 9}, {config + data, 10}} << -1 << QString()
        << QString("Config data without a picture above 1 MiB: older config data dropped") << ended;
    QTest::newRow("close in mid payload")
        << record(1, bytes('d', 100)) + header(2, 500) + bytes('e', 200) << QList<SeenPacket>{{bytes('d', 100), 1}}
        << -1 << QString("Video stream ended inside a packet") << QString()
        << QString(ended + " in the middle of a picture");
    QTest::newRow("close in mid header") << record(1, bytes('d', 100)) + header(2, 500).left(5)
                                         << QList<SeenPacket>{{bytes('d', 100), 1}} << -1
                                         << QString("Video stream ended inside a packet header") << QString()
                                         << QString(ended + " in the middle of a packet header");
    QTest::newRow("oversize length")
        << record(1, bytes('d', 10)) + header(2, 64 * 1024 * 1024 + 1) + record(3, bytes('d', 10))
        << QList<SeenPacket>{{bytes('d', 10), 1}} << -1 << QString("Could not allocate packet: length above 64 MiB")
        << QString()
        << QString(ended + ": the glasses sent a picture of just over 64 MiB, more than the 64 MiB allowed");
    QTest::newRow("length beyond a signed int")
        << header(2, 0x80000000u) << QList<SeenPacket>{} << -1
        << QString("Could not allocate packet: length above 64 MiB") << QString()
        << QString(ended + ": the glasses sent a picture of 2048 MiB, more than the 64 MiB allowed");
    QTest::newRow("decoder that cannot decode")
        << record(noPts, config) + record(1, data) + record(2, data) << QList<SeenPacket>{} << 0
        << QString("Could not process frame") << QString() << QString(ended + ": its pictures could not be decoded");
}

void TestStream::routing()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<SeenPacket>, expected);
    QFETCH(int, rejectAt);
    QFETCH(QString, message);
    QFETCH(QString, warning);
    QFETCH(QString, cause);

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
    if (!warning.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    }
    QTest::ignoreMessage(QtDebugMsg, "End of frames");

    // As much as the socket buffers is there before the stream starts: those bytes go
    // over in the hand-off, the rest comes straight from the connection.
    device->write(stream);
    QVERIFY(device->waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(videoSocket->bytesAvailable(), qMin<qint64>(stream.size(), VideoSocket::handOffLimit),
                              5000);
    QVERIFY(reader.startStreaming());

    const bool endsByItself = !message.isEmpty() && !message.startsWith("Video stream ended");
    if (!endsByItself) {
        QTRY_COMPARE_WITH_TIMEOUT(decoder.count(), expected.size(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(device->bytesToWrite(), qint64(0), 10000);
        device->disconnectFromHost();
    }
    // A failure ends the stream by itself; otherwise the close above ends it.
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
    reader.stopStreaming();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.first().first().toString(), cause);
    QCOMPARE(decoder.seen(), expected);
}

void TestStream::readCompletesOnlyWhenWhole()
{
    std::shared_ptr<VideoSocket::ReadEnd> end = videoSocket->startReading();
    QByteArray target(1000, '\0');
    qint32 result = -2;
    QScopedPointer<QThread> reader(QThread::create([&]() { result = end->recvBlocking(target.data(), 1000); }));
    reader->start();

    const QByteArray payload = bytes('p', 1000);
    device->write(payload.left(600));
    QVERIFY(device->waitForBytesWritten(5000));
    // Give a read that wrongly completes with 600 bytes the time to show up.
    QVERIFY(!reader->wait(300));
    device->write(payload.mid(600));
    QVERIFY(device->waitForBytesWritten(5000));
    QVERIFY(reader->wait(10000));
    QCOMPARE(result, 1000);
    QCOMPARE(target, payload);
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

    // As the server's stop() does: close the socket, then wait for the thread. Nothing
    // was sent, so the reader blocks in the connection until the close.
    videoSocket->close();
    reader.stopStreaming();
    QVERIFY(reader.isFinished());
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
}

void TestStream::readsAfterTheEndReturnAtOnce_data()
{
    QTest::addColumn<bool>("handOver");
    QTest::addColumn<bool>("peerEnds"); // else the computer closes
    QTest::addColumn<bool>("partial");
    QTest::newRow("closed before the hand-off") << false << false << false;
    QTest::newRow("closed after the hand-off") << true << false << false;
    QTest::newRow("unit ends inside a read") << true << true << true;
    QTest::newRow("unit ended before the hand-off") << false << true << true;
}

// Every read here runs on the socket's own thread: one that waited would never return.
void TestStream::readsAfterTheEndReturnAtOnce()
{
    QFETCH(bool, handOver);
    QFETCH(bool, peerEnds);
    QFETCH(bool, partial);

    device->write(bytes('z', 5));
    QVERIFY(device->waitForBytesWritten(5000));
    QTRY_COMPARE_WITH_TIMEOUT(videoSocket->bytesAvailable(), qint64(5), 5000);
    if (peerEnds) {
        device->disconnectFromHost();
        if (!handOver) {
            QTRY_COMPARE_WITH_TIMEOUT(videoSocket->state(), QAbstractSocket::UnconnectedState, 5000);
        }
    }
    std::shared_ptr<VideoSocket::ReadEnd> end;
    if (handOver) {
        end = videoSocket->startReading();
    }
    if (!peerEnds) {
        videoSocket->close();
    } else if (!handOver) {
        end = videoSocket->startReading(); // the bytes Qt kept from before the end still come
    }

    char target[12];
    QCOMPARE(videoSocket->recvBlocking(target, sizeof(target)), 0);
    if (end) {
        QCOMPARE(end->endedInsideRead(), partial);
    }
    QCOMPARE(videoSocket->recvBlocking(target, sizeof(target)), 0);
    QCOMPARE(videoSocket->recvBlocking(target, 1), 0);
}

void TestStream::destroyingOpenSocket_data()
{
    QTest::addColumn<bool>("streaming");
    QTest::newRow("connected, not streaming") << false;
    QTest::newRow("while the stream thread waits in it") << true;
}

// Deleting a connected socket without closing it (as a failed connection attempt does)
// ends it cleanly, and releases a stream thread reading it.
void TestStream::destroyingOpenSocket()
{
    QFETCH(bool, streaming);

    VideoBuffer buffer;
    QVERIFY(buffer.init());
    Decoder decoder(&buffer);
    Stream reader;
    reader.setDecoder(&decoder);
    reader.setVideoSocket(videoSocket);
    QSignalSpy stopped(&reader, &Stream::onStreamStop);
    if (streaming) {
        QTest::ignoreMessage(QtDebugMsg, "End of frames");
        QVERIFY(reader.startStreaming());
        QTRY_VERIFY_WITH_TIMEOUT(reader.isRunning(), 5000);
    }
    device->write(bytes('x', 8)); // part of a header: the reader keeps waiting
    QVERIFY(device->waitForBytesWritten(5000));
    QVERIFY(videoSocket->isOpen() || streaming);

    delete videoSocket;
    videoSocket = nullptr;
    if (!streaming) {
        QVERIFY(!reader.startStreaming());
    } else {
        reader.stopStreaming();
        QVERIFY(reader.isFinished());
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
    }
    // The unit sees the connection end.
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), QAbstractSocket::UnconnectedState, 10000);
}

// A unit that sends far faster than pictures are taken: before the hand-off and while the
// decoder is stuck, the bytes stay with the unit (TCP holds it back) and the computer
// holds no more than the hand-off limit; once decoding goes on, every record comes, in order.
void TestStream::floodIsHeldBack()
{
    // Far above what the kernel buffers of one loopback connection hold, far below what
    // the flood would send if the computer took everything.
    const qint64 unbounded = 96 * 1024 * 1024;
    Flood flood(static_cast<int>(device->socketDescriptor()));

    QVERIFY2(flood.sendUntilHeldBack(unbounded), "the computer took everything before the stream started");
    QVERIFY(videoSocket->bytesAvailable() <= VideoSocket::handOffLimit);

    VideoBuffer buffer;
    QVERIFY(buffer.init());
    RecordingDecoder decoder(&buffer);
    decoder.gated = true;
    Stream reader;
    reader.setDecoder(&decoder);
    reader.setVideoSocket(videoSocket);
    QSignalSpy stopped(&reader, &Stream::onStreamStop);
    QVERIFY(reader.startStreaming());
    const qint64 before = flood.sent;
    QVERIFY2(flood.sendUntilHeldBack(before + unbounded), "the computer took everything while the decoder was stuck");
    QCOMPARE(decoder.count(), 0);
    qInfo("held back after %lld bytes before the stream started, %lld more while the decoder was stuck", before,
          flood.sent - before);

    // Expected before the end is sent: the stream thread may log it at once.
    QTest::ignoreMessage(QtDebugMsg, "End of frames");
    decoder.gate.release(1000000);
    QVERIFY(flood.finishRecord());
    ::shutdown(static_cast<int>(device->socketDescriptor()), SHUT_WR);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 60000);
    reader.stopStreaming();

    const QList<SeenPacket> seen = decoder.seen();
    QCOMPARE(seen.size(), flood.complete);
    for (int i = 0; i < seen.size(); ++i) {
        QCOMPARE(seen[i].pts, qint64(i));
        QCOMPARE(seen[i].data, QByteArray(Flood::recordSize, static_cast<char>('a' + i % 26)));
    }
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

void TestStream::deletingStream_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("running, reading a live connection") << true;
    // A Device deletes its decoder and frame buffer before its Qt children, the stream
    // among them, go.
    QTest::newRow("ended, its decoder and buffer gone before it") << false;
}

// Deleting a running stream stops its thread (deleting a running QThread aborts the
// process); deleting an ended one touches nothing of what it used.
void TestStream::deletingStream()
{
    QFETCH(bool, running);
    auto buffer = std::make_unique<VideoBuffer>();
    QVERIFY(buffer->init(true));
    auto decoder = std::make_unique<Decoder>(buffer.get());
    auto *reader = new Stream;
    reader->setDecoder(decoder.get());
    reader->setVideoSocket(videoSocket);
    QSignalSpy stopped(reader, &Stream::onStreamStop);
    QTest::ignoreMessage(QtDebugMsg, "End of frames");
    QVERIFY(reader->startStreaming());
    QTRY_VERIFY_WITH_TIMEOUT(reader->isRunning(), 5000);
    if (!running) {
        device->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(reader->isFinished(), 10000);
        decoder.reset();
        buffer.reset();
    }

    delete reader;
    QCOMPARE(stopped.count(), 1);
    if (running) {
        // Ended from this side: nothing to tell the user; and the unit sees the end.
        QCOMPARE(stopped.first().first().toString(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(device->state(), QAbstractSocket::UnconnectedState, 10000);
    }
}

void TestStream::simulatedUnit_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<int>("resizeAt");
    QTest::addColumn<QSize>("firstSize");
    QTest::addColumn<QSize>("secondSize");

    QTest::newRow("steady") << QStringList{"--size", "640x360", "--stopAfter", "12", "--holdOpen"} << 12 << -1
                            << QSize(640, 360) << QSize();
    QTest::newRow("size change") << QStringList{"--size",     "640x360", "--stopAfter", "12", "--holdOpen",
                                                "--resizeAt", "5"}
                                 << 12 << 5 << QSize(640, 360) << QSize(360, 640);
    QTest::newRow("scaled to maxSize") << QStringList{"--size",      "1280x720",
                                                      "--stopAfter", "4",
                                                      "--holdOpen",  "{\"maxSize\": \"720\", \"maxFps\": \"30\"}"}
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

    StreamRig<RecordingDecoder> rig;
    rig.decoder.decode = true;
    QCOMPARE(rig.start(switches, true), QString());
    QCOMPARE(rig.unit.name, QString("Sim Glasses"));

    QTRY_COMPARE_WITH_TIMEOUT(rig.numbers.size(), pictures, 20000);
    rig.stop();
    QCOMPARE(rig.stopped.count(), 1);

    QList<int> expectedNumbers;
    for (int i = 0; i < pictures; ++i) {
        expectedNumbers << i;
        QCOMPARE(rig.sizes[i], resizeAt >= 0 && i >= resizeAt ? secondSize : firstSize);
    }
    QCOMPARE(rig.numbers, expectedNumbers);

    const QList<SeenPacket> seen = rig.decoder.seen();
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
}

void TestStream::badRecordsFromUnit_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("firstShown");
    QTest::addColumn<int>("received");
    QTest::addColumn<int>("refused");

    const QStringList base{"--size", "640x360", "--stopAfter", "8", "--holdOpen"};
    QTest::newRow("refused packets") << base + QStringList{"--badPictureAt", "3", "--badPictures", "3"} << 0 << 11 << 3;
    QTest::newRow("record of length 0") << base + QStringList{"--emptyRecordAt", "2"} << 0 << 8 << 0;
    QTest::newRow("pictures before any config data") << base + QStringList{"--lateConfigAt", "3"} << 3 << 8 << 3;
}

// Real FFmpeg: what a unit sends wrong inside the framing is skipped, logged once per run,
// and decoding goes on with the next picture the decoder takes; the stream does not end.
void TestStream::badRecordsFromUnit()
{
    QFETCH(QStringList, switches);
    QFETCH(int, firstShown);
    QFETCH(int, received);
    QFETCH(int, refused);

    VideoLog log;
    StreamRig<> rig;
    QCOMPARE(rig.start(switches, true), QString());

    QList<int> expected;
    for (int i = firstShown; i < 8; ++i) {
        expected << i;
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.numbers, expected, 20000);
    QCOMPARE(rig.stopped.count(), 0);
    rig.stop();
    QCOMPARE(rig.stopped.count(), 1);

    const VideoStats stats = rig.buffer.stats();
    QCOMPARE(stats.received, quint64(received));
    QCOMPARE(stats.rejected, quint64(refused));
    QCOMPARE(stats.decoded, quint64(expected.size()));
    QCOMPARE(stats.shown, quint64(expected.size()));
    QCOMPARE(stats.skipped, quint64(0));
    QCOMPARE(log.count("Could not send video packet: Invalid data found when processing input"), refused > 0 ? 1 : 0);
    QCOMPARE(log.count(QString("Decoding resumed after %1 refused packets").arg(refused)), refused > 0 ? 1 : 0);
    QCOMPARE(log.count("Could not process frame"), 0);
}

// The GUI thread does nothing while the unit sends: the stream thread still reads and
// decodes every picture, and the counters tell what was decoded, skipped and shown.
void TestStream::countersWhileTheGuiThreadIsBusy()
{
    StreamRig<> rig;
    QCOMPARE(rig.start({"--size", "640x360", "--stopAfter", "30", "--holdOpen", "--paced", "false"}, false), QString());

    // No event is handled here: nothing may depend on the GUI thread.
    for (int waited = 0; rig.buffer.stats().decoded < 30 && waited < 60000; waited += 10) {
        QThread::msleep(10);
    }
    QCOMPARE(rig.buffer.stats().decoded, quint64(30));
    QCoreApplication::processEvents();
    QCOMPARE(rig.numbers, QList<int>{29}); // one signal, the newest picture

    const VideoStats stats = rig.buffer.stats();
    QCOMPARE(stats.received, quint64(30));
    QCOMPARE(stats.shown, quint64(1));
    QCOMPARE(stats.skipped, quint64(29));
    QCOMPARE(stats.rejected, quint64(0));
    rig.stop();
}

TESKRA_TEST_MAIN(TestStream)
#include "tst_stream.moc"
