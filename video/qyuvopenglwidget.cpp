#include "video/qyuvopenglwidget.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPaintEngine>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

extern "C" {
#include <libavutil/frame.h>
}

#include "video/decoder.h"
#include "video/videobuffer.h"
#include "video/videolog.h"
#include "video/windowvisibility.h"
#include "video/yuvshaderview.h"

namespace {
QYUVOpenGLWidget::DrawingPath defaultPath = QYUVOpenGLWidget::DrawingPath::Automatic;

bool probeSoftwareRenderer()
{
    QOpenGLContext context;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.create() || !surface.isValid() || !context.makeCurrent(&surface)) {
        qCInfo(lcVideo) << "No OpenGL context: pictures are drawn without OpenGL";
        return true;
    }
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    bool software = false;
    for (const char *rasteriser : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
        software = software || renderer.contains(QLatin1String(rasteriser), Qt::CaseInsensitive);
    }
    qCInfo(lcVideo) << "OpenGL renderer" << renderer
                    << (software ? "is software: pictures are scaled on the CPU" : "draws the pictures");
    return software;
}
} // namespace

QYUVOpenGLWidget::QYUVOpenGLWidget(QWidget *parent)
    : QWidget(parent)
    , heldPts(AV_NOPTS_VALUE)
    , imagePts(AV_NOPTS_VALUE)
    , shownPts(AV_NOPTS_VALUE)
{
    path = defaultPath;
    if (path == DrawingPath::Automatic) {
        path = softwareRenderer() ? DrawingPath::Raster : DrawingPath::Shader;
    }
    if (path == DrawingPath::Shader) {
        shaderView = new YuvShaderView(this);
        shaderView->setObjectName("shaderView");
        // The device window reads mouse positions on this widget.
        shaderView->setAttribute(Qt::WA_TransparentForMouseEvents);
        shaderView->setGeometry(rect());
        connect(shaderView, &YuvShaderView::pictureShown, this, &QYUVOpenGLWidget::pictureReachedScreen);
    } else {
        // Every pixel is painted from the image: nothing to clear first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
}

QYUVOpenGLWidget::~QYUVOpenGLWidget()
{
    // The watcher goes with the application: a view outliving it has nothing to end.
    if (watchedWindow && QCoreApplication::instance()) {
        WindowVisibility::instance()->unwatch(watchedWindow);
    }
    av_frame_free(&keptFrame);
    av_frame_free(&incoming);
}

void QYUVOpenGLWidget::setSource(VideoBuffer *buffer, Decoder *decoder)
{
    // Announcements of the source before, still queued, find another serial and are dropped.
    const quint64 serial = ++sourceSerial;
    disconnect(sourceConnection);
    // A picture of the source before that waits for its paint stays pending there.
    waitingFromSource = false;
    source = decoder ? buffer : nullptr;
    sourcePictureSize = QSize();
    if (!source) {
        return;
    }
    // Queued: the decoder announces on the stream thread.
    sourceConnection = connect(
        decoder, &Decoder::onNewFrame, this,
        [this, serial]() {
            if (serial == sourceSerial) {
                takeFromSource();
            }
        },
        Qt::QueuedConnection);
}

void QYUVOpenGLWidget::takeFromSource()
{
    if (!source) {
        return;
    }
    if (!incoming && !(incoming = av_frame_alloc())) {
        return;
    }
    bool catchingUp = false;
    int referenced = 0;
    {
        VideoBuffer::Locker locker(*source);
        const AVFrame *frame = source->consumeRenderedFrame();
        // The decoder sets the stats before it offers the picture they concern.
        catchingUp = source->stats().catchingUp;
        referenced = av_frame_ref(incoming, frame);
    }
    if (referenced < 0) {
        qCWarning(lcVideo, "A picture could not be taken from the frame buffer (out of memory)");
        source->countSkipped();
        return;
    }
    const QSize size(incoming->width, incoming->height);
    if (size != sourcePictureSize) {
        sourcePictureSize = size;
        setFrameSize(size);
        emit pictureSizeChanged(size);
    }
    pictureTaken(true);
    takeFrame(incoming);
    av_frame_unref(incoming);
    emit pictureFromSource(catchingUp);
}

void QYUVOpenGLWidget::setDefaultDrawingPath(DrawingPath drawingPath)
{
    defaultPath = drawingPath;
}

QYUVOpenGLWidget::DrawingPath QYUVOpenGLWidget::defaultDrawingPath()
{
    return defaultPath;
}

bool QYUVOpenGLWidget::softwareRenderer()
{
    static const bool software = probeSoftwareRenderer();
    return software;
}

QYUVOpenGLWidget::DrawingPath QYUVOpenGLWidget::drawingPath() const
{
    return path;
}

QSize QYUVOpenGLWidget::sizeHint() const
{
    return size();
}

QSize QYUVOpenGLWidget::minimumSizeHint() const
{
    return QSize(50, 50);
}

void QYUVOpenGLWidget::setFrameSize(const QSize &frameSize)
{
    pictureSize = frameSize;
    if (shaderView) {
        shaderView->setFrameSize(frameSize);
    }
}

QSize QYUVOpenGLWidget::frameSize() const
{
    return pictureSize;
}

void QYUVOpenGLWidget::updateTextures(const quint8 *dataY, const quint8 *dataU, const quint8 *dataV, quint32 linesizeY,
                                      quint32 linesizeU, quint32 linesizeV)
{
    pictureTaken(false);
    uploadPlanes(dataY, dataU, dataV, linesizeY, linesizeU, linesizeV);
}

void QYUVOpenGLWidget::pictureTaken(bool fromSource)
{
    if (pictureWaiting) {
        if (waitingFromSource && source) {
            source->countSkipped();
        }
        emit pictureSkipped();
    }
    pictureWaiting = true;
    waitingFromSource = fromSource;
}

void QYUVOpenGLWidget::pictureReachedScreen()
{
    if (pictureWaiting) {
        pictureWaiting = false;
        if (waitingFromSource && source) {
            source->countShown();
        }
        emit pictureShown();
    }
}

void QYUVOpenGLWidget::uploadPlanes(const quint8 *dataY, const quint8 *dataU, const quint8 *dataV, quint32 linesizeY,
                                    quint32 linesizeU, quint32 linesizeV)
{
    if (shaderView) {
        shaderView->updateTextures(dataY, dataU, dataV, linesizeY, linesizeU, linesizeV);
        shownPts = AV_NOPTS_VALUE;
        return;
    }
    heldPts = AV_NOPTS_VALUE;
    const quint8 *const planes[3] = {dataY, dataU, dataV};
    const quint32 lineSizes[3] = {linesizeY, linesizeU, linesizeV};
    scaler.store(pictureSize, planes, lineSizes);
    if (!obscured) {
        update();
    }
}

void QYUVOpenGLWidget::updateFrame(const AVFrame *frame)
{
    if (!frame) {
        return;
    }
    pictureTaken(false);
    takeFrame(frame);
}

void QYUVOpenGLWidget::takeFrame(const AVFrame *frame)
{
    if (shaderView) {
        // A frame without counted buffers is copied.
        if (obscured) {
            if (!keptFrame) {
                keptFrame = av_frame_alloc();
            }
            if (keptFrame) {
                av_frame_unref(keptFrame);
                if (av_frame_ref(keptFrame, frame) == 0) {
                    return;
                }
            }
        }
        uploadPlanes(frame->data[0], frame->data[1], frame->data[2], static_cast<quint32>(frame->linesize[0]),
                     static_cast<quint32>(frame->linesize[1]), static_cast<quint32>(frame->linesize[2]));
        shownPts = frame->pts;
        return;
    }
    scaler.hold(frame);
    heldPts = frame->pts;
    if (!obscured) {
        update();
    }
}

qint64 QYUVOpenGLWidget::shownPicturePts() const
{
    return shownPts;
}

quint64 QYUVOpenGLWidget::shownPictures() const
{
    return shaderView ? shaderView->shownPictures() : shown;
}

QImage QYUVOpenGLWidget::grabFramebuffer()
{
    if (shaderView) {
        return shaderView->grabFramebuffer();
    }
    grabbing = true;
    QImage grabbed = grab().toImage();
    grabbing = false;
    return grabbed;
}

bool QYUVOpenGLWidget::isFullyObscured() const
{
    return obscured;
}

void QYUVOpenGLWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchWindow();
}

// The native window can change (a widget moved to another window, a window made again):
// the one watched is the one this widget is shown in.
void QYUVOpenGLWidget::watchWindow()
{
    const WId now = window()->internalWinId();
    if (now == watchedWindow) {
        return;
    }
    WindowVisibility *visibility = WindowVisibility::instance();
    if (watchedWindow) {
        visibility->unwatch(watchedWindow);
    } else {
        connect(visibility, &WindowVisibility::changed, this, &QYUVOpenGLWidget::visibilityChanged,
                Qt::UniqueConnection);
    }
    watchedWindow = now;
    visibility->watch(now);
    visibilityChanged(now, visibility->isFullyObscured(now));
}

void QYUVOpenGLWidget::visibilityChanged(WId window, bool fullyObscured)
{
    if (window != watchedWindow || fullyObscured == obscured) {
        return;
    }
    obscured = fullyObscured;
    if (!obscured) {
        uploadKeptFrame();
        update();
    }
}

void QYUVOpenGLWidget::uploadKeptFrame()
{
    if (!keptFrame || !keptFrame->buf[0]) {
        return;
    }
    takeFrame(keptFrame);
    av_frame_unref(keptFrame);
}

void QYUVOpenGLWidget::paintEvent(QPaintEvent *event)
{
    if (shaderView) {
        return;
    }
    QPainter painter(this);
    const bool direct = !grabbing && paintIntoBackingStore(painter, event->region());
    if (!direct) {
        refreshImage();
        if (image.isNull()) {
            painter.fillRect(rect(), Qt::black);
            return;
        }
        image.setDevicePixelRatio(devicePixelRatioF());
        painter.drawImage(QPointF(0, 0), image);
    }
    const quint64 drawnSerial = direct ? scaler.pictureSerial() : imageSerial;
    // A grab paints too, but only a paint of the window puts the picture on the screen.
    if (drawnSerial != paintedSerial && !grabbing) {
        paintedSerial = drawnSerial;
        shownPts = direct ? heldPts : imagePts;
        ++shown;
        pictureReachedScreen();
        scheduleBackingStoreWait();
    }
}

// Qt's X11 backing store puts a window's pixels on the screen from shared memory, and
// before a region of it is painted again it waits for the X server to have read the last
// put: a round trip to the server at the start of the next paint, on the next picture's
// path. Beginning and ending an empty paint of this widget's region once the picture has
// been flushed (from the event loop, after the flush) takes that round trip while the
// window waits for the next picture. Nothing is painted, so the backing store's pixels
// stay as they are; a translucent window would have its region cleared, so it is left out.
void QYUVOpenGLWidget::scheduleBackingStoreWait()
{
    static const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!x11 || backingStoreWaitQueued || window()->testAttribute(Qt::WA_TranslucentBackground)) {
        return;
    }
    backingStoreWaitQueued = true;
    QTimer::singleShot(0, this, [this]() {
        backingStoreWaitQueued = false;
        QBackingStore *store = window()->backingStore();
        if (!store || !isVisible() || obscured) {
            return;
        }
        store->beginPaint(QRegion(QRect(mapTo(window(), QPoint(0, 0)), size())));
        store->endPaint();
    });
}

// The common paint, a new picture over the whole widget at one device pixel per pixel into
// a raster backing store of 32-bit pixels (under X11 usually ARGB32_Premultiplied),
// converts the picture straight into the backing store, at any size: no image of the
// widget's own to convert into and copy over. Only the widget's own pixels are written; the
// children and the widgets above it are painted over them in the same pass, as they are over
// a drawn image. Anything else (part of the widget, a scaled or rotated painter, another
// device) draws the converted image as before.
bool QYUVOpenGLWidget::paintIntoBackingStore(QPainter &painter, const QRegion &region)
{
    if (!scaler.hasPicture() || !(QRegion(rect()) - region).isEmpty()) {
        return false;
    }
    QPaintEngine *engine = painter.paintEngine();
    QPaintDevice *device = engine ? engine->paintDevice() : nullptr;
    if (!device || engine->type() != QPaintEngine::Raster || device->devType() != QInternal::Image) {
        return false;
    }
    auto *store = static_cast<QImage *>(device);
    const QTransform &transform = painter.deviceTransform();
    // The converter writes 0xffRRGGBB words: one layout for these formats at full alpha.
    const QImage::Format format = store->format();
    if (transform.type() > QTransform::TxTranslate ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied)) {
        return false;
    }
    const QPoint offset(qRound(transform.dx()), qRound(transform.dy()));
    const QRect target(offset, size());
    if (offset != QPointF(transform.dx(), transform.dy()) || !store->rect().contains(target) ||
        !(QRegion(target) - engine->systemClip()).isEmpty()) {
        return false;
    }
    uchar *pixels = store->bits() + static_cast<qsizetype>(offset.y()) * store->bytesPerLine() + offset.x() * 4;
    return scaler.convertInto(target.size(), pixels, static_cast<int>(store->bytesPerLine()));
}

void QYUVOpenGLWidget::resizeEvent(QResizeEvent *event)
{
    if (shaderView) {
        shaderView->setGeometry(QRect(QPoint(0, 0), event->size()));
    }
    QWidget::resizeEvent(event);
}

void QYUVOpenGLWidget::refreshImage()
{
    const QSize target = size() * devicePixelRatioF();
    if (!scaler.hasPicture() || (imageSerial == scaler.pictureSerial() && image.size() == target)) {
        return;
    }
    if (scaler.convert(target, &image)) {
        imageSerial = scaler.pictureSerial();
        imagePts = heldPts;
    }
}
