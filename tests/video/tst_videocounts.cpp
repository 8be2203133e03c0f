#include "common/testenvironment.h"
#include "simunit.h"
#include "video/decoder.h"
#include "video/qyuvopenglwidget.h"
#include "video/stream.h"
#include "video/videobuffer.h"

#include <QThread>

extern "C" {
#include <libavutil/log.h>
}

// The counts of a connection's whole picture path: the simulated glasses, the stream thread,
// the decoder, the frame buffer and the video view, on both drawing paths. Every picture the
// unit sends ends in exactly one count.
class TestVideoCounts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void everyPictureSentEndsInOneCount_data();
    void everyPictureSentEndsInOneCount();
};

void TestVideoCounts::initTestCase_data()
{
    QTest::addColumn<QYUVOpenGLWidget::DrawingPath>("path");
    QTest::newRow("shader") << QYUVOpenGLWidget::DrawingPath::Shader;
    QTest::newRow("raster") << QYUVOpenGLWidget::DrawingPath::Raster;
}

void TestVideoCounts::initTestCase()
{
    av_log_set_level(AV_LOG_QUIET);
}

void TestVideoCounts::everyPictureSentEndsInOneCount_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("sent");       // records with a picture's PTS the unit sends
    QTest::addColumn<int>("refused");    // of them, the ones the decoder cannot take
    QTest::addColumn<int>("guiStallMs"); // the GUI thread is busy this long after the first paint
    QTest::addColumn<bool>("skips");     // pictures are sure to be replaced before a paint
    QTest::addColumn<bool>("catchesUp"); // a backlog is sure to be caught up with

    const QStringList base{"--size", "320x240", "--holdOpen"};
    QTest::newRow("paced") << base + QStringList{"--stopAfter", "30"} << 30 << 0 << 0 << false << false;
    QTest::newRow("as fast as the socket takes it")
        << base + QStringList{"--stopAfter", "200", "--paced", "false"} << 200 << 0 << 0 << false << false;
    QTest::newRow("the GUI thread stalls")
        << base + QStringList{"--stopAfter", "60"} << 60 << 0 << 500 << true << false;
    QTest::newRow("the unit stalls, then sends its backlog")
        << base + QStringList{"--stopAfter", "150", "--pauseAt", "10", "--pauseMs", "1500", "--burstAfterPause"} << 150
        << 0 << 0 << true << true;
    QTest::newRow("the size changes") << base +
            QStringList{"--stopAfter", "40", "--resizeAt", "10", "--resizeEvery", "8"}
                                      << 40 << 0 << 0 << false << false;
    QTest::newRow("pictures before any config data")
        << base + QStringList{"--stopAfter", "20", "--lateConfigAt", "4"} << 20 << 4 << 0 << false << false;
    QTest::newRow("packets the decoder refuses")
        << base + QStringList{"--stopAfter", "20", "--badPictureAt", "5", "--badPictures", "3"} << 23 << 3 << 0 << false
        << false;
}

// After the unit's last picture has reached the screen and the stream has ended: every
// picture sent was received, each was decoded or refused (the units' streams have nothing
// the decoder would discard), and each decoded one was shown or skipped, none left pending;
// the shown ones are the paints the view counted.
void TestVideoCounts::everyPictureSentEndsInOneCount()
{
    QFETCH_GLOBAL(QYUVOpenGLWidget::DrawingPath, path);
    QFETCH(QStringList, switches);
    QFETCH(int, sent);
    QFETCH(int, refused);
    QFETCH(int, guiStallMs);
    QFETCH(bool, skips);
    QFETCH(bool, catchesUp);

    QYUVOpenGLWidget::setDefaultDrawingPath(path);
    QYUVOpenGLWidget view;
    QYUVOpenGLWidget::setDefaultDrawingPath(QYUVOpenGLWidget::DrawingPath::Automatic);
    view.resize(320, 240);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    SimUnit unit;
    QVERIFY(unit.start(switches));
    VideoBuffer buffer;
    QVERIFY(buffer.init(false));
    Decoder decoder(&buffer);
    view.setSource(&buffer, &decoder);
    bool stalled = false;
    connect(&view, &QYUVOpenGLWidget::pictureShown, this, [&]() {
        if (guiStallMs > 0 && !stalled) {
            stalled = true;
            QThread::msleep(static_cast<unsigned long>(guiStallMs));
        }
    });
    Stream reader;
    reader.setDecoder(&decoder);
    reader.setVideoSocket(unit.video);
    QVERIFY(reader.startStreaming());

    auto describe = [&view](const VideoStats &stats) {
        return QString("received %1: decoded %2, refused %3, dropped %4, decoding %5; shown %6, skipped %7, pending "
                       "%8; the view painted %9")
            .arg(stats.received)
            .arg(stats.decoded)
            .arg(stats.rejected)
            .arg(stats.dropped)
            .arg(stats.decoding)
            .arg(stats.shown)
            .arg(stats.skipped)
            .arg(stats.pending)
            .arg(view.shownPictures());
    };
    QTRY_VERIFY2_WITH_TIMEOUT(buffer.stats().received == quint64(sent), qPrintable(describe(buffer.stats())), 30000);
    // The last picture is announced (after a backlog: once the stream has run dry) and painted.
    QTRY_VERIFY2_WITH_TIMEOUT(buffer.stats().decoded + buffer.stats().rejected == quint64(sent) &&
                                  buffer.stats().pending == 0,
                              qPrintable(describe(buffer.stats())), 10000);
    unit.video->close();
    reader.stopStreaming();
    view.setSource(nullptr, nullptr);

    const VideoStats stats = buffer.stats();
    const QString counts = describe(stats);
    QVERIFY2(stats.received == quint64(sent) && stats.rejected == quint64(refused) && stats.dropped == 0 &&
                 stats.decoding == 0 && stats.decoded == quint64(sent - refused),
             qPrintable(counts));
    QVERIFY2(stats.shown + stats.skipped == stats.decoded && stats.pending == 0, qPrintable(counts));
    QVERIFY2(stats.shown >= 1 && stats.shown == view.shownPictures(), qPrintable(counts));
    QVERIFY2(!skips || stats.skipped > 0, qPrintable(counts));
    QVERIFY2(!catchesUp || stats.catchUps >= 1, qPrintable(counts));
    unit.stop();
}

TESKRA_TEST_MAIN(TestVideoCounts)
#include "tst_videocounts.moc"
