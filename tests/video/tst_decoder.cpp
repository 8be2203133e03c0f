#include "common/testenvironment.h"
#include "h264encoder.h"
#include "pictureprobe.h"
#include "testpicture.h"
#include "video/avframeconvert.h"
#include "video/decoder.h"
#include "video/videobuffer.h"

#include <QSignalSpy>
#include <QThread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

// Decoder and two-frame buffer with real H.264 pictures of the simulated glasses' encoder.
class TestDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void newestPictureWithOneSignal();
    void noPictureYet();
    void pushWithoutContextOrBuffer();
    void closeIsSafeTwice();
    void backlogShowsOnlyItsEnds_data();
    void backlogShowsOnlyItsEnds();
    void waitingModeDrawsEveryPictureAndInterruptReleases();
    void convertToRgb();
    void hugePictureIsRefused_data();
    void hugePictureIsRefused();
    void everyPicturePushedIsCounted_data();
    void everyPicturePushedIsCounted();

private:
    // Packet i of the clip; the first carries the config data in front, as the stream merges it.
    AVPacket *packet(int index);

    // The encoder's configuration data, kept apart from the pictures so that a test can decide
    // where it goes.
    QByteArray config;
    QList<QByteArray> pictures;
    QSize size = {320, 240};
    // Refilled for each use. A pointer returned by packet() is good only until the next call, so
    // two packets at a time need clones.
    AVPacket *scratch = nullptr;
};

// The coded pictures are made once and only read afterwards, so the tests can run in any order.
void TestDecoder::initTestCase()
{
    H264Encoder encoder;
    QVERIFY(encoder.open(size, 60, 1000000, "ultrafast"));
    config = encoder.configData();
    QVERIFY(!config.isEmpty());
    TestPicture picture;
    for (int i = 0; i < 6; ++i) {
        AVFrame *frame = encoder.nextFrame();
        QVERIFY(frame);
        picture.render(frame, i);
        // Times advance by one sixtieth of a second in microseconds, the same step that packet()
        // uses.
        const QByteArray coded = encoder.encode(i * 16666);
        QVERIFY(!coded.isEmpty());
        pictures << coded;
    }
    scratch = av_packet_alloc();
}

void TestDecoder::cleanupTestCase()
{
    av_packet_free(&scratch);
}

AVPacket *TestDecoder::packet(int index)
{
    // A decoder cannot start without the configuration data, so any test with a freshly opened
    // decoder begins with packet 0.
    const QByteArray data = index == 0 ? config + pictures[0] : pictures[index];
    // av_new_packet() overwrites the fields without releasing the old data, so the previous
    // content has to be dropped first.
    av_packet_unref(scratch);
    av_new_packet(scratch, data.size());
    memcpy(scratch->data, data.constData(), static_cast<size_t>(data.size()));
    scratch->pts = index * 16666;
    return scratch;
}

void TestDecoder::newestPictureWithOneSignal()
{
    VideoBuffer buffer;
    // Without waiting: push() returns at once even if nobody has taken the last picture.
    QVERIFY(buffer.init(false));
    Decoder decoder(&buffer);
    QSignalSpy newFrames(&decoder, &Decoder::onNewFrame);
    QVERIFY(decoder.open(avcodec_find_decoder(AV_CODEC_ID_H264)));

    // Three pictures before the GUI thread gets to the first signal.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(decoder.push(packet(i)));
    }
    // The first picture raised the signal. The next two replaced it while it was still waiting, so
    // a slow receiver does not collect a queue of signals.
    QCOMPARE(newFrames.count(), 1);
    {
        // The lock must cover the reading as well, because the frame is the buffer's own and a
        // later push could replace it.
        VideoBuffer::Locker locker(buffer);
        const AVFrame *frame = buffer.consumeRenderedFrame();
        // Counting starts at 0, so number 2 is the last of the three pushed pictures.
        QCOMPARE(PictureProbe::pictureNumber(frame), 2);
        QCOMPARE(QSize(frame->width, frame->height), size);
    }

    // Taken: the next picture is announced again.
    QVERIFY(decoder.push(packet(3)));
    QCOMPARE(newFrames.count(), 2);
    {
        VideoBuffer::Locker locker(buffer);
        QCOMPARE(PictureProbe::pictureNumber(buffer.consumeRenderedFrame()), 3);
    }
    decoder.close();
    buffer.deInit();
}

void TestDecoder::backlogShowsOnlyItsEnds_data()
{
    QTest::addColumn<bool>("renderEveryFrame");
    QTest::addColumn<QString>("announced");
    QTest::newRow("newest picture") << false << "0 1 2 3 5";
    QTest::newRow("render every picture") << true << "0 1 2 3 4 5";
}

// Picture 1 comes 2 s late and 2..4 right after it, 60 ms of PTS apart: picture 3 has
// gained 120 ms and begins a catch-up; picture 5 is live again and ends it. The GUI thread
// takes every picture announced at once.
void TestDecoder::backlogShowsOnlyItsEnds()
{
    QFETCH(bool, renderEveryFrame);
    QFETCH(QString, announced);
    const int64_t ptsMs[] = {0, 60, 120, 180, 240, 1960};
    const int64_t arrivalMs[] = {0, 2000, 2001, 2002, 2003, 2004};
    VideoBuffer buffer;
    QVERIFY(buffer.init(renderEveryFrame));
    Decoder decoder(&buffer);
    int64_t nowUs = 0;
    decoder.setClock([&nowUs]() { return nowUs; });
    QVERIFY(decoder.open(avcodec_find_decoder(AV_CODEC_ID_H264)));
    QStringList taken;
    QStringList catchingUp;
    connect(&decoder, &Decoder::onNewFrame, this, [&]() {
        VideoBuffer::Locker locker(buffer);
        taken << QString::number(PictureProbe::pictureNumber(buffer.consumeRenderedFrame()));
        catchingUp << (buffer.stats().catchingUp ? "y" : "n");
    });
    for (int i = 0; i < 6; ++i) {
        nowUs = arrivalMs[i] * 1000;
        AVPacket *next = packet(i);
        next->pts = ptsMs[i] * 1000;
        QVERIFY(decoder.push(next));
    }
    QCOMPARE(taken.join(' '), announced);
    // Told with the picture that began it, on every one after it, not with the live one.
    QCOMPARE(catchingUp.join(' '), renderEveryFrame ? QString("n n n y y n") : QString("n n n y n"));
    const VideoStats stats = buffer.stats();
    QCOMPARE(stats.decoded, quint64(6));
    QCOMPARE(stats.catchUps, quint64(1));
    QVERIFY(!stats.catchingUp);
    decoder.close();
    buffer.deInit();
}

// A stream with B pictures: the decoder holds the first pictures back for reordering. The
// pictures in coding order; `ptsUs`, when given, gets their presentation times.
static QList<QByteArray> encodeWithReordering(const QSize &size, int count, QList<int64_t> *ptsUs = nullptr)
{
    QList<QByteArray> coded;
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->width = size.width();
    context->height = size.height();
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 60};
    context->max_b_frames = 2;
    context->gop_size = 60;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "x264-params", "bframes=2:b-adapt=0", 0);
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return coded;
    }
    AVFrame *frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = size.width();
    frame->height = size.height();
    av_frame_get_buffer(frame, 0);
    AVPacket *packet = av_packet_alloc();
    TestPicture picture;
    for (int i = 0; i <= count; ++i) {
        if (i < count) {
            av_frame_make_writable(frame);
            picture.render(frame, i);
            frame->pts = i;
        }
        avcodec_send_frame(context, i < count ? frame : nullptr);
        while (avcodec_receive_packet(context, packet) == 0) {
            coded << QByteArray(reinterpret_cast<const char *>(packet->data), packet->size);
            if (ptsUs) {
                *ptsUs << packet->pts * 16666;
            }
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return coded;
}

void TestDecoder::noPictureYet()
{
    const QList<QByteArray> coded = encodeWithReordering(size, 8);
    // One packet per picture is expected; fewer would mean that the encoder failed or was not
    // drained.
    QVERIFY(coded.size() >= 8);
    VideoBuffer buffer;
    QVERIFY(buffer.init());
    Decoder decoder(&buffer);
    QSignalSpy newFrames(&decoder, &Decoder::onNewFrame);
    QVERIFY(decoder.open(avcodec_find_decoder(AV_CODEC_ID_H264)));
    av_packet_unref(scratch);
    av_new_packet(scratch, coded[0].size());
    memcpy(scratch->data, coded[0].constData(), static_cast<size_t>(coded[0].size()));
    // The decoder answers "no picture yet" for the first picture: not an error.
    QVERIFY(decoder.push(scratch));
    // push() succeeded but gave no picture, so nothing may be announced: the buffer holds nothing
    // to show yet.
    QCOMPARE(newFrames.count(), 0);
    int pushed = 1;
    // Feeds one packet at a time until the first picture comes out. The limit ends the loop if
    // none ever does, and the count below then fails.
    while (newFrames.isEmpty() && pushed < coded.size()) {
        av_packet_unref(scratch);
        av_new_packet(scratch, coded[pushed].size());
        memcpy(scratch->data, coded[pushed].constData(), static_cast<size_t>(coded[pushed].size()));
        QVERIFY(decoder.push(scratch));
        ++pushed;
    }
    QCOMPARE(newFrames.count(), 1);
    QVERIFY(pushed > 1);
}

// push() must refuse politely in both cases, first without open() and then without a buffer to put
// the picture into.
void TestDecoder::pushWithoutContextOrBuffer()
{
    VideoBuffer buffer;
    QVERIFY(buffer.init());
    Decoder notOpened(&buffer);
    QVERIFY(!notOpened.push(packet(0)));

    Decoder withoutBuffer(nullptr);
    QVERIFY(withoutBuffer.open(avcodec_find_decoder(AV_CODEC_ID_H264)));
    QVERIFY(!withoutBuffer.push(packet(0)));
    withoutBuffer.interrupt(); // no buffer: nothing to release
}

void TestDecoder::closeIsSafeTwice()
{
    VideoBuffer buffer;
    QVERIFY(buffer.init());
    Decoder decoder(&buffer);
    // Closing a decoder that was never opened must do no harm, just like closing it twice below.
    decoder.close();
    QVERIFY(decoder.open(avcodec_find_decoder(AV_CODEC_ID_H264)));
    decoder.close();
    decoder.close();
    QVERIFY(!decoder.push(packet(0)));
    // Reopened after close, it decodes again.
    QVERIFY(decoder.open(avcodec_find_decoder(AV_CODEC_ID_H264)));
    // Packet 0 carries the configuration data, which the new context needs because it knows
    // nothing of the earlier one.
    QVERIFY(decoder.push(packet(0)));
    buffer.deInit();
    buffer.deInit();
}

void TestDecoder::waitingModeDrawsEveryPictureAndInterruptReleases()
{
    VideoBuffer buffer;
    QVERIFY(buffer.init(true));
    Decoder decoder(&buffer);
    QVERIFY(decoder.open(avcodec_find_decoder(AV_CODEC_ID_H264)));
    QList<int> drawn;
    connect(
        &decoder, &Decoder::onNewFrame, this,
        [&]() {
            // Taking the picture here is what lets the pushing thread go on with the next one.
            VideoBuffer::Locker locker(buffer);
            drawn << PictureProbe::pictureNumber(buffer.consumeRenderedFrame());
        },
        Qt::QueuedConnection);

    // A stream thread pushes all pictures; it must wait for each to be taken.
    QList<QByteArray> data;
    // Copies for the thread, since packet() and its shared packet must not be used from two
    // threads.
    data << config + pictures[0];
    for (int i = 1; i < pictures.size(); ++i) {
        data << pictures[i];
    }
    QAtomicInt pushed = 0;
    QThread *thread = QThread::create([&]() {
        AVPacket *local = av_packet_alloc();
        for (const QByteArray &bytes : data) {
            av_new_packet(local, bytes.size());
            memcpy(local->data, bytes.constData(), static_cast<size_t>(bytes.size()));
            decoder.push(local);
            av_packet_unref(local);
            pushed.fetchAndAddOrdered(1);
        }
        av_packet_free(&local);
    });
    thread->start();
    // Runs the event loop while it waits, and the queued slot is called from there. Blocking here
    // instead would leave both threads waiting for each other.
    QTRY_COMPARE_WITH_TIMEOUT(drawn.size(), pictures.size(), 10000);
    QVERIFY(thread->wait(5000));
    delete thread;
    // Each picture was drawn once and in order, so none was replaced before it was taken.
    QCOMPARE(drawn, QList<int>({0, 1, 2, 3, 4, 5}));

    // Nobody takes the next picture: the writer waits until interrupt() releases it for good.
    Decoder blocked(&buffer);
    // No slot is connected to this decoder, so its pictures stay in the buffer. The last picture
    // of the first part was taken, which is why its first push does not wait.
    QVERIFY(blocked.open(avcodec_find_decoder(AV_CODEC_ID_H264)));
    // Clones are needed because the second call of packet() refills the shared packet.
    AVPacket *first = av_packet_clone(packet(0));
    AVPacket *second = av_packet_clone(packet(1));
    QAtomicInt finished = 0;
    thread = QThread::create([&]() {
        blocked.push(first);  // replaces the consumed picture
        blocked.push(second); // waits: the first was never taken
        finished.storeRelease(1);
    });
    thread->start();
    QTest::qWait(200); // a thread that should stay blocked; nothing to wait for
    QCOMPARE(finished.loadAcquire(), 0);
    blocked.interrupt();
    QVERIFY(thread->wait(5000));
    QCOMPARE(finished.loadAcquire(), 1);
    delete thread;
    // Freed only after the thread has ended, since it reads both packets.
    av_packet_free(&first);
    av_packet_free(&second);
}

void TestDecoder::convertToRgb()
{
    VideoBuffer buffer;
    QVERIFY(buffer.init());
    Decoder decoder(&buffer);
    QVERIFY(decoder.open(avcodec_find_decoder(AV_CODEC_ID_H264)));
    QVERIFY(decoder.push(packet(0)));
    // Held until the end of the test, because the conversions read the buffer's frame directly.
    VideoBuffer::Locker locker(buffer);
    const AVFrame *frame = buffer.consumeRenderedFrame();

    AVFrameConvert converter;
    converter.deInit(); // no context yet: nothing to free
    // Without a context convert() answers false, here before init() and again after deInit()
    // below.
    QVERIFY(!converter.convert(frame, nullptr));
    QImage image(frame->width, frame->height, QImage::Format_RGB32);
    AVFrame *rgb = av_frame_alloc();
    // The frame gets no memory of its own but points into the image, so the conversion writes
    // straight into it. A line has 320 * 4 = 1280 bytes, which matches the image's lines.
    av_image_fill_arrays(rgb->data, rgb->linesize, image.bits(), AV_PIX_FMT_BGRA, frame->width, frame->height, 4);
    converter.setSrcFrameInfo(frame->width, frame->height, AV_PIX_FMT_YUV420P);
    converter.setDstFrameInfo(frame->width, frame->height, AV_PIX_FMT_BGRA);
    QVERIFY(converter.init());
    QVERIFY(converter.init()); // reuses the context
    QVERIFY(converter.convert(frame, rgb));
    // The scaler uses the limited-range matrix, so only the hue is compared roughly.
    const QColor red = image.pixelColor(PictureProbe::areaCentre(size, 0));
    const QColor blue = image.pixelColor(PictureProbe::areaCentre(size, 2));
    // The margin of 60 leaves room for the different matrix and for coding losses, but still
    // catches swapped red and blue channels.
    QVERIFY2(red.red() > red.blue() + 60, qPrintable(red.name()));
    QVERIFY2(blue.blue() > blue.red() + 60, qPrintable(blue.name()));
    converter.deInit();
    converter.deInit();
    QVERIFY(!converter.convert(frame, rgb));
    // Frees only the frame structure; the pixels belong to the image.
    av_frame_free(&rgb);
}

void TestDecoder::hugePictureIsRefused_data()
{
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<bool>("decoded");
    QTest::newRow("4096x4096, the largest") << QSize(4096, 4096) << true;
    // 4112 is 4096 + 16, the smallest step beyond the bound, as H.264 codes pictures in blocks of
    // 16 by 16.
    QTest::newRow("4112x4096, one line of blocks more") << QSize(4112, 4096) << false;
}

// The unit declares the picture size: one beyond the bound is not decoded (and so never
// allocated), and the decoder stays usable.
void TestDecoder::hugePictureIsRefused()
{
    QFETCH(QSize, pictureSize);
    QFETCH(bool, decoded);
    H264Encoder encoder;
    QVERIFY(encoder.open(pictureSize, 60, 1000000, "ultrafast"));
    AVFrame *frame = encoder.nextFrame();
    QVERIFY(frame);
    TestPicture().render(frame, 0);
    // The size is declared in the configuration data, so it has to be in front of the picture.
    const QByteArray data = encoder.configData() + encoder.encode(0);
    QVERIFY(!data.isEmpty());

    VideoBuffer buffer;
    QVERIFY(buffer.init(false));
    Decoder decoder(&buffer);
    QSignalSpy newFrames(&decoder, &Decoder::onNewFrame);
    QVERIFY(decoder.open(avcodec_find_decoder(AV_CODEC_ID_H264)));
    av_packet_unref(scratch);
    av_new_packet(scratch, data.size());
    memcpy(scratch->data, data.constData(), static_cast<size_t>(data.size()));
    // The answer is not checked; what counts is whether a picture is announced.
    decoder.push(scratch);
    QCOMPARE(newFrames.count(), decoded ? 1 : 0);
    if (decoded) {
        // Taking the large picture also frees the buffer for a new announcement, without which the
        // count below would stay at 1.
        VideoBuffer::Locker locker(buffer);
        const AVFrame *shown = buffer.consumeRenderedFrame();
        QCOMPARE(QSize(shown->width, shown->height), pictureSize);
    }
    // Still usable: a picture of a normal size decodes after it.
    QVERIFY(decoder.push(packet(0)));
    // The large picture adds one signal only if it was decoded, the normal one adds one in both
    // rows: 1 + 1 or 0 + 1.
    QCOMPARE(newFrames.count(), decoded ? 2 : 1);
    decoder.close();
    buffer.deInit();
}

void TestDecoder::everyPicturePushedIsCounted_data()
{
    QTest::addColumn<bool>("reordered"); // the clip with B pictures, else the units' kind
    // Pictures in the order pushed (-1: a packet of garbage); the first one pushed carries the
    // config data in front, as the stream merges it.
    QTest::addColumn<QList<int>>("pushed");
    QTest::addColumn<bool>("flushed"); // flushed after the pushes, else closed
    QTest::addColumn<int>("decoded");
    QTest::addColumn<int>("rejected");
    QTest::addColumn<int>("dropped");  // before the end
    QTest::addColumn<int>("decoding"); // before the end, dropped by it

    QTest::newRow("whole stream") << false << QList<int>{0, 1, 2, 3, 4, 5} << false << 6 << 0 << 0 << 0;
    QTest::newRow("garbage between pictures") << false << QList<int>{0, 1, -1, 2, -1, 3} << false << 4 << 2 << 0 << 0;
    QTest::newRow("no key picture first") << false << QList<int>{2, 3, 4, 5} << false << 0 << 0 << 4 << 0;
    QTest::newRow("a picture lost") << false << QList<int>{0, 1, 3, 4, 5} << false << 5 << 0 << 0 << 0;
    QTest::newRow("reordering delay at the end")
        << true << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << false << 6 << 0 << 0 << 2;
    QTest::newRow("reordering delay flushed") << true << QList<int>{0, 1, 2, 3, 4, 5, 6, 7} << true << 6 << 0 << 0 << 2;
}

// Every picture pushed ends in one count: decoded, rejected or dropped, or in the decoder
// until it is flushed or closed, which drops it. The buffer's sums hold at each step.
void TestDecoder::everyPicturePushedIsCounted()
{
    QFETCH(bool, reordered);
    QFETCH(QList<int>, pushed);
    QFETCH(bool, flushed);
    QFETCH(int, decoded);
    QFETCH(int, rejected);
    QFETCH(int, dropped);
    QFETCH(int, decoding);

    QList<int64_t> reorderedPts;
    const QList<QByteArray> reorderedClip =
        reordered ? encodeWithReordering(size, 8, &reorderedPts) : QList<QByteArray>();
    QVERIFY(!reordered || reorderedClip.size() == 8);
    VideoBuffer buffer;
    QVERIFY(buffer.init(false));
    Decoder decoder(&buffer);
    QVERIFY(decoder.open(avcodec_find_decoder(AV_CODEC_ID_H264)));
    auto sumsHold = [](const VideoStats &stats) {
        return stats.received == stats.decoded + stats.rejected + stats.dropped + stats.decoding &&
            stats.decoded == stats.shown + stats.skipped + stats.pending;
    };
    auto describe = [](const VideoStats &stats) {
        return QString(
                   "received %1: decoded %2, rejected %3, dropped %4, decoding %5; shown %6, skipped %7, pending %8")
            .arg(stats.received)
            .arg(stats.decoded)
            .arg(stats.rejected)
            .arg(stats.dropped)
            .arg(stats.decoding)
            .arg(stats.shown)
            .arg(stats.skipped)
            .arg(stats.pending);
    };
    for (int i = 0; i < pushed.size(); ++i) {
        const int index = pushed[i];
        QByteArray data;
        int64_t ptsUs = (i + 1) * 16666;
        if (index < 0) {
            data = QByteArray(2000, '\x11');
        } else if (reordered) {
            data = reorderedClip[index];
            ptsUs = reorderedPts[index];
        } else {
            data = (i == 0 ? config : QByteArray()) + pictures[index];
            ptsUs = index * 16666;
        }
        av_packet_unref(scratch);
        QCOMPARE(av_new_packet(scratch, data.size()), 0);
        memcpy(scratch->data, data.constData(), static_cast<size_t>(data.size()));
        scratch->pts = ptsUs;
        QVERIFY(decoder.push(scratch));
        const VideoStats now = buffer.stats();
        QVERIFY2(sumsHold(now), qPrintable(describe(now)));
        QCOMPARE(now.received, quint64(i + 1));
    }
    VideoStats before = buffer.stats();
    QVERIFY2(before.decoded == quint64(decoded) && before.rejected == quint64(rejected) &&
                 before.dropped == quint64(dropped) && before.decoding == quint64(decoding),
             qPrintable(describe(before)));
    // Nobody took a picture: the newest waits in the buffer, the others were replaced there.
    QCOMPARE(before.pending, quint64(decoded > 0 ? 1 : 0));
    QCOMPARE(before.skipped, quint64(qMax(0, decoded - 1)));

    if (flushed) {
        decoder.flush();
    } else {
        decoder.close();
    }
    const VideoStats after = buffer.stats();
    QVERIFY2(sumsHold(after), qPrintable(describe(after)));
    QCOMPARE(after.received, quint64(pushed.size()));
    QCOMPARE(after.decoded, quint64(decoded));
    QCOMPARE(after.decoding, quint64(0));
    QCOMPARE(after.dropped, quint64(dropped + decoding));
    if (flushed) {
        // The decoder goes on: the stream's start decodes again, with nothing held before it.
        av_packet_unref(scratch);
        const QByteArray first = reorderedClip.value(0);
        QCOMPARE(av_new_packet(scratch, first.size()), 0);
        memcpy(scratch->data, first.constData(), static_cast<size_t>(first.size()));
        scratch->pts = 0;
        QVERIFY(decoder.push(scratch));
        decoder.close();
        const VideoStats end = buffer.stats();
        QVERIFY2(sumsHold(end), qPrintable(describe(end)));
        QCOMPARE(end.received, quint64(pushed.size() + 1));
        QCOMPARE(end.decoding, quint64(0));
    }
    buffer.deInit();
}

TESKRA_TEST_MAIN(TestDecoder)
#include "tst_decoder.moc"
