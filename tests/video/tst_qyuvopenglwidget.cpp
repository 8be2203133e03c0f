#include "common/testenvironment.h"
#include "pictureprobe.h"
#include "simunit.h"
#include "testpicture.h"
#include "video/decoder.h"
#include "video/qyuvopenglwidget.h"
#include "video/stream.h"
#include "video/videobuffer.h"

#include <QBackingStore>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPaintDevice>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

// The YUV view under Xvfb with Mesa, on both drawing paths: what it draws is read back.
class TestQYUVOpenGLWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void drawsDecodedStream_data();
    void drawsDecodedStream();
    void paddedAndOddFrames_data();
    void paddedAndOddFrames();
    void sizeHints();
    void resizedAfterPicture();
    void hiddenWindowShowsNewestWhenShown();
    void softwareRendererDetected();
    void glObjectsFreedWithTheirContext();
    void coveredWindowDrawsNothingUntilUncovered();
    void takesPicturesFromItsSource();
    void screenShowsPictureAndLeavesNeighbours_data();
    void screenShowsPictureAndLeavesNeighbours();

private:
    // Compares the drawn image with the picture at a picture point; false with a text on mismatch.
    static bool matches(const QImage &image, const AVFrame *frame, QPoint picturePoint, QString *why);
    static int drawnPictureNumber(const QImage &image);

    QYUVOpenGLWidget *view = nullptr;
};

void TestQYUVOpenGLWidget::initTestCase_data()
{
    QTest::addColumn<QYUVOpenGLWidget::DrawingPath>("path");
    QTest::newRow("shader") << QYUVOpenGLWidget::DrawingPath::Shader;
    QTest::newRow("raster") << QYUVOpenGLWidget::DrawingPath::Raster;
}

void TestQYUVOpenGLWidget::initTestCase()
{
    av_log_set_level(AV_LOG_ERROR);
}

void TestQYUVOpenGLWidget::init()
{
    QFETCH_GLOBAL(QYUVOpenGLWidget::DrawingPath, path);
    QYUVOpenGLWidget::setDefaultDrawingPath(path);
    view = new QYUVOpenGLWidget;
    QYUVOpenGLWidget::setDefaultDrawingPath(QYUVOpenGLWidget::DrawingPath::Automatic);
    QCOMPARE(view->drawingPath(), path);
    view->resize(640, 360);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
}

void TestQYUVOpenGLWidget::cleanup()
{
    delete view;
    view = nullptr;
}

bool TestQYUVOpenGLWidget::matches(const QImage &image, const AVFrame *frame, QPoint p, QString *why)
{
    const QPoint drawn(static_cast<int>((p.x() + 0.5) * image.width() / frame->width),
                       static_cast<int>((p.y() + 0.5) * image.height() / frame->height));
    const QColor expected = PictureProbe::shaderColour(frame, p);
    const QColor actual = image.pixelColor(drawn);
    const int tolerance = 3;
    if (qAbs(actual.red() - expected.red()) > tolerance || qAbs(actual.green() - expected.green()) > tolerance ||
        qAbs(actual.blue() - expected.blue()) > tolerance) {
        *why = QString("at picture point %1,%2: drawn %3, expected %4")
                   .arg(p.x())
                   .arg(p.y())
                   .arg(actual.name(), expected.name());
        return false;
    }
    return true;
}

int TestQYUVOpenGLWidget::drawnPictureNumber(const QImage &image)
{
    const int y = image.height() * 15 / 16;
    const int cellWidth = image.width() / 16;
    int number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        number = (number << 1) | (qGray(image.pixel(bit * cellWidth + cellWidth / 2, y)) > 128 ? 1 : 0);
    }
    return number;
}

void TestQYUVOpenGLWidget::drawsDecodedStream_data()
{
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<QList<QSize>>("sizes");

    QTest::newRow("one size") << QStringList{"--size", "1280x720", "--stopAfter", "6", "--holdOpen"} << 6
                              << QList<QSize>{{1280, 720}};
    QTest::newRow("size change") << QStringList{"--size",     "1280x720", "--stopAfter", "8", "--holdOpen",
                                                "--resizeAt", "4"}
                                 << 8 << QList<QSize>{{1280, 720}, {720, 1280}};
}

// Pictures from the simulated glasses, through the whole video path, drawn and read
// back: the flat areas have the colours the specified matrix gives the decoded
// samples, and the counter shows the picture just uploaded (after a size change too,
// which needs new textures of the new size).
void TestQYUVOpenGLWidget::drawsDecodedStream()
{
    QFETCH(QStringList, switches);
    QFETCH(int, pictures);
    QFETCH(QList<QSize>, sizes);

    SimUnit unit;
    QVERIFY(unit.start(switches));
    VideoBuffer buffer;
    QVERIFY(buffer.init(true));
    Decoder decoder(&buffer);
    Stream reader;
    reader.setDecoder(&decoder);
    reader.setVideoSocket(unit.video);

    int drawn = 0;
    QList<QSize> seenSizes;
    QStringList failures;
    connect(
        &decoder, &Decoder::onNewFrame, this,
        [&]() {
            VideoBuffer::Locker locker(buffer);
            const AVFrame *frame = buffer.consumeRenderedFrame();
            const QSize size(frame->width, frame->height);
            if (seenSizes.isEmpty() || seenSizes.last() != size) {
                seenSizes << size;
            }
            view->setFrameSize(size);
            view->updateTextures(frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1],
                                 frame->linesize[2]);
            const QImage image = view->grabFramebuffer();
            for (int area = 0; area < 4; ++area) {
                QString why;
                if (!matches(image, frame, PictureProbe::areaCentre(size, area), &why)) {
                    failures << QString("picture %1: %2").arg(drawn).arg(why);
                }
            }
            if (drawnPictureNumber(image) != PictureProbe::pictureNumber(frame)) {
                failures << QString("picture %1 shows counter %2").arg(drawn).arg(drawnPictureNumber(image));
            }
            ++drawn;
        },
        Qt::QueuedConnection);

    QVERIFY(reader.startStreaming());
    QTRY_COMPARE_WITH_TIMEOUT(drawn, pictures, 20000);
    unit.video->close();
    reader.stopStreaming();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    QCOMPARE(seenSizes, sizes);
    QCOMPARE(view->frameSize(), sizes.last());
    unit.stop();
}

void TestQYUVOpenGLWidget::paddedAndOddFrames_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("padding");

    QTest::newRow("padded lines") << QSize(320, 180) << 96;
    QTest::newRow("odd size") << QSize(321, 181) << 0;
    QTest::newRow("odd size with padding") << QSize(333, 185) << 40;
}

// A frame whose lines are longer than its width: the padding is bright magenta that
// would show, and the areas would slant, if the line size were not used.
void TestQYUVOpenGLWidget::paddedAndOddFrames()
{
    QFETCH(QSize, size);
    QFETCH(int, padding);

    const int chromaWidth = (size.width() + 1) / 2;
    const int chromaHeight = (size.height() + 1) / 2;
    AVFrame *frame = av_frame_alloc();
    frame->width = size.width();
    frame->height = size.height();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->linesize[0] = size.width() + padding;
    frame->linesize[1] = frame->linesize[2] = chromaWidth + padding / 2;
    QByteArray y(frame->linesize[0] * size.height(), char(255));
    QByteArray u(frame->linesize[1] * chromaHeight, char(255));
    QByteArray v(frame->linesize[2] * chromaHeight, char(255));
    frame->data[0] = reinterpret_cast<uint8_t *>(y.data());
    frame->data[1] = reinterpret_cast<uint8_t *>(u.data());
    frame->data[2] = reinterpret_cast<uint8_t *>(v.data());
    TestPicture picture;
    picture.render(frame, 0x5a5a);

    view->resize(size);
    QTRY_COMPARE_WITH_TIMEOUT(view->size(), size, 5000);
    view->setFrameSize(size);
    view->updateTextures(frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1],
                         frame->linesize[2]);
    const QImage image = view->grabFramebuffer();
    QCOMPARE(image.size(), size);

    // Area centres and points near the corners of each area, on its first and last lines.
    QStringList failures;
    for (int area = 0; area < 4; ++area) {
        const QRect r = TestPicture::areaRect(size, area).adjusted(4, 4, -4, -4);
        for (const QPoint &p : {r.center(), r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
            QString why;
            if (!matches(image, frame, p, &why)) {
                failures << why;
            }
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    QCOMPARE(drawnPictureNumber(image), 0x5a5a);
    av_frame_free(&frame);
}

void TestQYUVOpenGLWidget::sizeHints()
{
    view->setFrameSize(QSize(1920, 1080));
    QCOMPARE(view->minimumSizeHint(), QSize(50, 50));
    QCOMPARE(view->sizeHint(), view->size());
}

namespace {
// A test picture with the counter number, in planes owned by the holder.
struct HeldPicture {
    explicit HeldPicture(QSize size, int number)
    {
        frame = av_frame_alloc();
        frame->width = size.width();
        frame->height = size.height();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->linesize[0] = size.width();
        frame->linesize[1] = frame->linesize[2] = (size.width() + 1) / 2;
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? size.height() : (size.height() + 1) / 2;
            bytes[plane] = QByteArray(frame->linesize[plane] * rows, char(0));
            frame->data[plane] = reinterpret_cast<uint8_t *>(bytes[plane].data());
        }
        TestPicture picture;
        picture.render(frame, number);
    }
    ~HeldPicture() { av_frame_free(&frame); }
    void upload(QYUVOpenGLWidget *view) const
    {
        view->setFrameSize(QSize(frame->width, frame->height));
        view->updateTextures(frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1],
                             frame->linesize[2]);
    }
    AVFrame *frame = nullptr;
    QByteArray bytes[3];
};
} // namespace

// A picture that stays while the widget changes size is drawn over the whole new size.
void TestQYUVOpenGLWidget::resizedAfterPicture()
{
    const HeldPicture picture(QSize(640, 360), 0x1234);
    picture.upload(view);
    QCOMPARE(drawnPictureNumber(view->grabFramebuffer()), 0x1234);
    view->resize(400, 300);
    QTRY_COMPARE_WITH_TIMEOUT(view->size(), QSize(400, 300), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(view->grabFramebuffer().size(), QSize(400, 300), 5000);
    const QImage image = view->grabFramebuffer();
    QStringList failures;
    for (int area = 0; area < 4; ++area) {
        QString why;
        if (!matches(image, picture.frame, PictureProbe::areaCentre(QSize(640, 360), area), &why)) {
            failures << why;
        }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    QCOMPARE(drawnPictureNumber(image), 0x1234);
}

// Pictures that arrive while the window is hidden are not drawn then; the newest of them
// is what the window shows when it is shown again.
void TestQYUVOpenGLWidget::hiddenWindowShowsNewestWhenShown()
{
    QFETCH_GLOBAL(QYUVOpenGLWidget::DrawingPath, path);
    if (path == QYUVOpenGLWidget::DrawingPath::Shader) {
        QSKIP("the shader path uploads every picture into its textures");
    }
    const HeldPicture first(QSize(640, 360), 0x0101);
    first.upload(view);
    QCOMPARE(drawnPictureNumber(view->grabFramebuffer()), 0x0101);
    view->hide();
    for (int number : {0x0202, 0x0303}) {
        const HeldPicture later(QSize(640, 360), number);
        later.upload(view);
    }
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QCOMPARE(drawnPictureNumber(view->grabFramebuffer()), 0x0303);
}

// Xvfb's Mesa renders in software, so the automatic choice is the raster path there.
void TestQYUVOpenGLWidget::softwareRendererDetected()
{
    QVERIFY(QYUVOpenGLWidget::softwareRenderer());
    QYUVOpenGLWidget automatic;
    QCOMPARE(automatic.drawingPath(), QYUVOpenGLWidget::DrawingPath::Raster);
}

// The shader path's textures, program and vertex buffer go with the context they were made
// in (here: the view moves to another window, which gives it a new context), and the view
// makes them again in the new one and draws.
void TestQYUVOpenGLWidget::glObjectsFreedWithTheirContext()
{
    QFETCH_GLOBAL(QYUVOpenGLWidget::DrawingPath, path);
    if (path == QYUVOpenGLWidget::DrawingPath::Raster) {
        QSKIP("the raster path has no OpenGL objects");
    }
    const HeldPicture first(QSize(640, 360), 0x0404);
    first.upload(view);
    QCOMPARE(drawnPictureNumber(view->grabFramebuffer()), 0x0404);
    auto *shader = view->findChild<QOpenGLWidget *>();
    QVERIFY(shader && shader->context());

    // What the view made: the bound program and buffer, the textures of units 0 to 2.
    shader->makeCurrent();
    QOpenGLFunctions *gl = shader->context()->functions();
    GLint program = 0, buffer = 0;
    GLint textures[3] = {0, 0, 0};
    gl->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    gl->glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    for (int unit = 0; unit < 3; ++unit) {
        gl->glActiveTexture(GL_TEXTURE0 + unit);
        gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures[unit]);
    }
    shader->doneCurrent();
    QVERIFY(program != 0 && buffer != 0);
    QVERIFY(textures[0] != 0 && textures[1] != 0 && textures[2] != 0);

    // Runs after the view's own handler (connected first): the context is still alive.
    int destroyed = 0;
    QStringList alive;
    QOpenGLContext *old = shader->context();
    connect(old, &QOpenGLContext::aboutToBeDestroyed, this, [&]() {
        ++destroyed;
        shader->makeCurrent();
        QOpenGLFunctions *f = old->functions();
        if (f->glIsProgram(GLuint(program))) {
            alive << "program";
        }
        if (f->glIsBuffer(GLuint(buffer))) {
            alive << "vertex buffer";
        }
        for (GLint texture : textures) {
            if (f->glIsTexture(GLuint(texture))) {
                alive << QString("texture %1").arg(texture);
            }
        }
        shader->doneCurrent();
    });
    QWidget other;
    other.resize(700, 400);
    view->setParent(&other);
    view->move(0, 0);
    other.show();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QTRY_COMPARE_WITH_TIMEOUT(destroyed, 1, 5000);
    QVERIFY2(alive.isEmpty(), qPrintable(alive.join(", ") + " not freed"));

    const HeldPicture second(QSize(640, 360), 0x0505);
    second.upload(view);
    QTRY_COMPARE_WITH_TIMEOUT(drawnPictureNumber(view->grabFramebuffer()), 0x0505, 5000);
    // Back to a window of its own, which the fixture deletes.
    view->setParent(nullptr);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
}

// A window that another window covers completely takes pictures without drawing them; once
// uncovered it draws the newest. (Xvfb has no compositing manager: the X server reports
// the covering.)
void TestQYUVOpenGLWidget::coveredWindowDrawsNothingUntilUncovered()
{
    const HeldPicture first(QSize(640, 360), 0x0606);
    view->setFrameSize(QSize(640, 360));
    view->updateFrame(first.frame);
    QTRY_COMPARE_WITH_TIMEOUT(drawnPictureNumber(view->grabFramebuffer()), 0x0606, 5000);
    QVERIFY(!view->isFullyObscured());

    QWidget cover;
    cover.setGeometry(view->geometry().adjusted(-20, -20, 20, 20));
    cover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&cover));
    QTRY_VERIFY_WITH_TIMEOUT(view->isFullyObscured(), 5000);
    QCoreApplication::processEvents();
    const quint64 shownBefore = view->shownPictures();
    // Every picture taken is counted once, as shown or as skipped, when its fate is known.
    QSignalSpy shownSpy(view, &QYUVOpenGLWidget::pictureShown);
    QSignalSpy skippedSpy(view, &QYUVOpenGLWidget::pictureSkipped);
    for (int number : {0x0707, 0x0808}) {
        const HeldPicture later(QSize(640, 360), number);
        view->setFrameSize(QSize(640, 360));
        view->updateFrame(later.frame);
    }
    QTest::qWait(100);
    QCOMPARE(view->shownPictures(), shownBefore);
    QCOMPARE(shownSpy.count(), 0);
    QCOMPARE(skippedSpy.count(), 1);

    cover.hide();
    QTRY_VERIFY_WITH_TIMEOUT(!view->isFullyObscured(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(view->shownPictures(), shownBefore + 1, 5000);
    QCOMPARE(drawnPictureNumber(view->grabFramebuffer()), 0x0808);
    QCOMPARE(shownSpy.count(), 1);
    QCOMPARE(skippedSpy.count(), 1);
}

namespace {
// Decodes nothing: writes a test picture into the buffer's decoding frame and offers it as
// the decoder does, announcing it when the buffer says so.
bool offerPicture(VideoBuffer &buffer, Decoder &decoder, QSize size, int number)
{
    AVFrame *frame = buffer.decodingFrame();
    av_frame_unref(frame);
    frame->width = size.width();
    frame->height = size.height();
    frame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(frame, 32) != 0) {
        return false;
    }
    TestPicture picture;
    picture.render(frame, number);
    bool skipped = false;
    if (buffer.offerDecodedFrame(skipped)) {
        emit decoder.onNewFrame();
    }
    return true;
}
} // namespace

// The view takes the newest picture from its buffer on the decoder's (queued) signal, tells
// a picture's size only when it changes and for a source's first picture, counts the
// pictures it put on the screen in the buffer, and drops an announcement of a source it no
// longer has.
void TestQYUVOpenGLWidget::takesPicturesFromItsSource()
{
    VideoBuffer first;
    QVERIFY(first.init());
    Decoder firstDecoder(&first);
    VideoBuffer second;
    QVERIFY(second.init());
    Decoder secondDecoder(&second);
    const auto noSource = qScopeGuard([this]() { view->setSource(nullptr, nullptr); });
    QSignalSpy sized(view, &QYUVOpenGLWidget::pictureSizeChanged);
    QSignalSpy taken(view, &QYUVOpenGLWidget::pictureFromSource);
    view->setSource(&first, &firstDecoder);

    QVERIFY(offerPicture(first, firstDecoder, QSize(640, 360), 0x0a0a));
    QCOMPARE(taken.count(), 0); // queued, as from the stream thread
    QTRY_COMPARE_WITH_TIMEOUT(drawnPictureNumber(view->grabFramebuffer()), 0x0a0a, 5000);
    QCOMPARE(sized.count(), 1);
    QCOMPARE(sized.at(0).at(0).toSize(), QSize(640, 360));
    QCOMPARE(view->frameSize(), QSize(640, 360));
    QTRY_COMPARE_WITH_TIMEOUT(first.stats().shown, quint64(1), 5000);

    // Two pictures before the GUI thread looks: one announcement, the newest taken.
    QVERIFY(offerPicture(first, firstDecoder, QSize(640, 360), 0x0b0b));
    QVERIFY(offerPicture(first, firstDecoder, QSize(640, 360), 0x0c0c));
    QTRY_COMPARE_WITH_TIMEOUT(drawnPictureNumber(view->grabFramebuffer()), 0x0c0c, 5000);
    QCOMPARE(taken.count(), 2);
    QCOMPARE(sized.count(), 1); // the same size is not told again
    QTRY_COMPARE_WITH_TIMEOUT(first.stats().shown, quint64(2), 5000);

    QVERIFY(offerPicture(first, firstDecoder, QSize(320, 240), 0x0d0d));
    QTRY_COMPARE_WITH_TIMEOUT(sized.count(), 2, 5000);
    QCOMPARE(sized.at(1).at(0).toSize(), QSize(320, 240));

    // An announcement still queued when the source changes is not for the new one. (A
    // picture still waiting for its paint stays pending in the source it came from.)
    QTRY_COMPARE_WITH_TIMEOUT(first.stats().shown, quint64(3), 5000);
    QCOMPARE(taken.count(), 3);
    QVERIFY(offerPicture(first, firstDecoder, QSize(320, 240), 0x0e0e));
    view->setSource(&second, &secondDecoder);
    QCoreApplication::processEvents();
    QCOMPARE(taken.count(), 3);
    // The new source's first picture tells its size, though it is the size of the last one.
    QVERIFY(offerPicture(second, secondDecoder, QSize(320, 240), 0x0f0f));
    QTRY_COMPARE_WITH_TIMEOUT(drawnPictureNumber(view->grabFramebuffer()), 0x0f0f, 5000);
    QCOMPARE(sized.count(), 3);
    QCOMPARE(sized.at(2).at(0).toSize(), QSize(320, 240));
    QTRY_COMPARE_WITH_TIMEOUT(second.stats().shown, quint64(1), 5000);
    QCOMPARE(first.stats().shown, quint64(3));
}

void TestQYUVOpenGLWidget::screenShowsPictureAndLeavesNeighbours_data()
{
    QTest::addColumn<QSize>("viewSize");
    QTest::newRow("whole blocks") << QSize(640, 360);
    QTest::newRow("odd width") << QSize(643, 362);
    QTest::newRow("odd width and height") << QSize(643, 361);
    QTest::newRow("between a half and the whole, odd height") << QSize(1001, 563);
    QTest::newRow("a third, odd") << QSize(427, 241);
}

// What the X server shows, read back from the screen: the picture inside the view, and the
// window's own colour right beside and below it (the view writes no pixel outside itself).
void TestQYUVOpenGLWidget::screenShowsPictureAndLeavesNeighbours()
{
    QFETCH(QSize, viewSize);
    QWidget window;
    QPalette colours = window.palette();
    colours.setColor(QPalette::Window, QColor(0, 200, 0));
    window.setPalette(colours);
    window.setAutoFillBackground(true);
    window.resize(viewSize + QSize(40, 40));
    view->setParent(&window);
    // Back to a window of its own on every way out, a failed check too: the fixture deletes it.
    const auto giveBack = qScopeGuard([this]() { view->setParent(nullptr); });
    view->setGeometry(QRect(QPoint(10, 10), viewSize));
    window.show();
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const HeldPicture picture(QSize(1280, 720), 0x0909);
    picture.upload(view);
    QImage shown;
    QTRY_VERIFY_WITH_TIMEOUT((shown = window.screen()->grabWindow(window.winId()).toImage(),
                              drawnPictureNumber(shown.copy(view->geometry())) == 0x0909),
                             5000);
    const QImage inside = shown.copy(view->geometry());
    for (int area = 0; area < 4; ++area) {
        QString why;
        QVERIFY2(matches(inside, picture.frame, PictureProbe::areaCentre(QSize(1280, 720), area), &why),
                 qPrintable(why));
    }
    const QRect area = view->geometry();
    const QVector<QPoint> besides{
        QPoint(area.right() + 1, area.top()),         QPoint(area.right() + 1, area.center().y()),
        QPoint(area.right() + 8, area.bottom()),      QPoint(area.left(), area.bottom() + 1),
        QPoint(area.center().x(), area.bottom() + 1), QPoint(area.right() + 1, area.bottom() + 1)};
    // The neighbours that lost the window's colour, with what they show instead.
    auto changedBeside = [&besides](const QImage &image) {
        QString changed;
        for (const QPoint &beside : besides) {
            if (image.pixelColor(beside) != QColor(0, 200, 0)) {
                changed += QString(" %1,%2 is %3").arg(beside.x()).arg(beside.y()).arg(image.pixelColor(beside).name());
            }
        }
        return changed;
    };
    // The first screen with the picture may still be a composition from before the view took
    // its place (the shader path composes the window with OpenGL): the screen is read again
    // until the neighbours keep the window's colour, and a view that writes past itself
    // fails after the wait.
    QElapsedTimer settling;
    settling.start();
    QString changed = changedBeside(shown);
    while (!changed.isEmpty() && settling.elapsed() < 5000) {
        QTest::qWait(50);
        changed = changedBeside(window.screen()->grabWindow(window.winId()).toImage());
    }
    QVERIFY2(changed.isEmpty(), qPrintable("beside the view on the screen:" + changed));

    // The screen gets only the regions that were painted, so pixels written past the view
    // into the window's backing store show up there first.
    QPaintDevice *device = window.backingStore()->paintDevice();
    QVERIFY(device && device->devType() == QInternal::Image);
    changed = changedBeside(*static_cast<QImage *>(device));
    QVERIFY2(changed.isEmpty(), qPrintable("beside the view in the backing store:" + changed));
}

TESKRA_TEST_MAIN(TestQYUVOpenGLWidget)
#include "tst_qyuvopenglwidget.moc"
