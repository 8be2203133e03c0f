#ifndef QYUVOPENGLWIDGET_H
#define QYUVOPENGLWIDGET_H

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "video/yuvscaler.h"

class Decoder;
class QPainter;
class VideoBuffer;
class YuvShaderView;
struct AVFrame;

// Shows the decoded YUV 4:2:0 pictures of one connection, stretched over the whole widget,
// by one of two drawing paths chosen when the widget is made:
// - shader: a child OpenGL widget keeps the planes in three textures and converts them
//   in a fragment shader; the path for hardware OpenGL.
// - raster: the newest picture is kept, and converted to RGB at the widget's size
//   (YuvScaler) when the widget paints; the path when the OpenGL renderer is a
//   software rasteriser (llvmpipe, softpipe, swrast), where drawing textures and
//   compositing an OpenGL widget cost many times the decoding, and when there is no
//   OpenGL at all. Paints are merged by Qt, so a picture is converted at most once per
//   paint and a window that is not exposed (minimised, hidden) converts nothing.
// A window that other windows cover completely (WindowVisibility) draws nothing on either
// path: the newest picture is kept (a counted reference, no copy) and drawn when the window
// is uncovered.
// Its pictures come from a connection's frame buffer (setSource): on the decoder's signal the
// widget takes the newest picture, holding the buffer's lock only to take a counted
// reference to it, and draws it after the lock is released, so the stream thread never waits
// for a texture upload or a conversion. It counts in the buffer which pictures reached the
// screen and which a newer one replaced first. Pictures can also be handed in directly
// (updateFrame, updateTextures), as tests and benchmarks do.
// Mouse events always reach this widget, whichever path draws. GUI thread only.
class QYUVOpenGLWidget : public QWidget
{
    Q_OBJECT
public:
    enum class DrawingPath { Automatic, Shader, Raster };
    Q_ENUM(DrawingPath)

    explicit QYUVOpenGLWidget(QWidget *parent = nullptr);
    ~QYUVOpenGLWidget() override;

    // The path of widgets made from now on; Automatic (the default) asks the OpenGL
    // renderer once per process.
    static void setDefaultDrawingPath(DrawingPath path);
    static DrawingPath defaultDrawingPath();
    // True when the OpenGL renderer is a software rasteriser or OpenGL is not available.
    // The first call creates a context; later calls return the first answer.
    static bool softwareRenderer();
    // Shader or Raster: the path this widget draws with.
    DrawingPath drawingPath() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Takes the pictures from `buffer` whenever `decoder` announces one, and counts there
    // the pictures shown and skipped; both null: no source. Both must stay alive until the
    // source is replaced or cleared. The first picture of a source tells its size
    // (pictureSizeChanged) even when it is the size of the one before.
    void setSource(VideoBuffer *buffer, Decoder *decoder);

    // The size of the pictures that follow; a new size takes effect before the next upload.
    void setFrameSize(const QSize &frameSize);
    QSize frameSize() const;
    // Takes one picture; the planes need to stay valid only until this returns. A null
    // chroma plane keeps that plane's previous contents.
    void updateTextures(const quint8 *dataY, const quint8 *dataU, const quint8 *dataV, quint32 linesizeY,
                        quint32 linesizeU, quint32 linesizeV);
    // Takes one decoded picture. The raster path keeps a reference to the frame's buffers
    // instead of copying them (see YuvScaler::hold); the shader path uploads its planes.
    void updateFrame(const AVFrame *frame);
    // Pictures that reached the screen: paints that drew a picture not drawn before. Fewer
    // than the pictures taken when several arrive between two paints or while the window
    // is not exposed.
    quint64 shownPictures() const;
    // The timestamp (the unit's PTS) of the picture shown now, AV_NOPTS_VALUE before the
    // first one and for pictures given by updateTextures. On the shader path: of the newest
    // picture uploaded, which the next paint shows.
    qint64 shownPicturePts() const;
    // What the widget shows now, at its size in device pixels.
    QImage grabFramebuffer();
    // True while the widget's window is covered completely by other windows (as far as the
    // X server tells; never under a compositing manager): pictures are kept, not drawn.
    bool isFullyObscured() const;

signals:
    // Each picture taken by updateFrame or updateTextures ends in one of these: it reached
    // the screen, or a newer one replaced it first (paints merged, the window covered,
    // minimised or hidden). The newest picture is still waiting for its paint.
    void pictureShown();
    void pictureSkipped();
    // A picture from the source has a size other than the one before (or is the source's
    // first): emitted before it is drawn, after the buffer's lock has been released.
    void pictureSizeChanged(const QSize &size);
    // A picture has been taken from the source (after pictureSizeChanged, if any):
    // `catchingUp`: the buffer said it is of a backlog.
    void pictureFromSource(bool catchingUp);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The bookkeeping of pictureShown and pictureSkipped; the source's counts are told only
    // of the pictures taken from it.
    void pictureTaken(bool fromSource);
    void pictureReachedScreen();
    void takeFrame(const AVFrame *frame);
    // The decoder's announcement: the newest picture from the source.
    void takeFromSource();
    void uploadPlanes(const quint8 *dataY, const quint8 *dataU, const quint8 *dataV, quint32 linesizeY,
                      quint32 linesizeU, quint32 linesizeV);
    void watchWindow();
    void visibilityChanged(WId window, bool fullyObscured);
    // The shader path's picture kept while the window is covered.
    void uploadKeptFrame();

    // After a paint that showed a picture: lets the window's backing store wait for the X
    // server between pictures instead of at the start of the next paint.
    void scheduleBackingStoreWait();

    // Converts the newest picture straight into the window's backing store; false when this
    // paint cannot (the image is drawn instead).
    bool paintIntoBackingStore(QPainter &painter, const QRegion &region);

    // Converts the stored picture if the image is older or of another size than the widget.
    void refreshImage();

    DrawingPath path = DrawingPath::Raster;
    QSize pictureSize = {-1, -1};
    QPointer<YuvShaderView> shaderView;
    YuvScaler scaler;
    QImage image;
    quint64 imageSerial = 0;
    qint64 heldPts;  // of the newest picture taken
    qint64 imagePts; // of the picture in image
    qint64 shownPts; // of the picture painted last
    quint64 paintedSerial = 0;
    quint64 shown = 0;
    bool grabbing = false;
    bool pictureWaiting = false;    // the newest picture taken has not reached the screen yet
    bool waitingFromSource = false; // and it came from the current source
    bool backingStoreWaitQueued = false;
    WId watchedWindow = 0;
    bool obscured = false;
    AVFrame *keptFrame = nullptr;  // shader path, while obscured: the newest picture
    VideoBuffer *source = nullptr; // not owned; see setSource
    quint64 sourceSerial = 0;      // tells a queued announcement of an earlier source
    QMetaObject::Connection sourceConnection;
    QSize sourcePictureSize;     // of the source's last picture; invalid before its first
    AVFrame *incoming = nullptr; // the reference taken under the buffer's lock
};

#endif // QYUVOPENGLWIDGET_H
