#ifndef WALLTILE_H
#define WALLTILE_H

#include "device/device.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class Controller;
class Decoder;
class DeviceSession;
class QYUVOpenGLWidget;
class VideoBuffer;
struct AVFrame;

// One unit on the wall: its live picture, and below it a caption of two lines: the unit's
// name and serial with its state (connecting, live, recording with its time, key map on,
// ended), then why it ended, or for a while the outcome of the wall's last request for it.
//
// Pictures: the tile is a second view of the connection's frame buffer. The device window's
// view takes each picture (VideoBuffer::consumeRenderedFrame): it alone drives the buffer's
// announcements and its waiting mode, and its pictures are the ones counted shown or skipped
// there. The tile follows the same announcements (the decoder's onNewFrame, queued to the
// GUI thread) and takes, under the buffer's lock, only a counted reference (av_frame_ref) to
// the newest picture without taking it (peekRenderedFrame); it draws after the lock is
// released, so the stream thread never waits for the tile. The newest picture is the same
// for both views whichever slot runs first; a picture the tile has seen already (the same
// data, held by the tile's reference so it cannot be reused meanwhile) is not drawn again.
// A tile that is hidden, in a minimised wall or smaller than minimumPictureSide takes
// nothing, and so draws nothing; the next announcement after it shows again brings the
// newest picture. It counts its own shown pictures (shownPictures), not the buffer's.
// Life: the buffer and the decoder are the connection's; the tile follows
// Device::videoSourceChanged, which the connection emits before they go, and drops an
// announcement of an earlier source still queued (a source serial). The Device may go
// before the tile (an ended tile is shown for a while): the tile holds it through QPointer.
// Mouse events over the picture reach the tile, not the view. GUI thread only.
class WallTile : public QWidget
{
    Q_OBJECT
public:
    // A tile smaller than this (either side of its picture) takes no pictures.
    static constexpr int minimumPictureSide = 24;
    // How long a request's outcome stays in the caption.
    static constexpr int noteMs = 6000;

    explicit WallTile(Device *device, QWidget *parent = nullptr);
    ~WallTile() override;

    Device *device() const { return unit.data(); }
    DeviceSession *session() const;
    Controller *controller() const;
    QString unitName() const { return name; }
    QString serial() const { return unitSerial; }
    bool hasEnded() const { return ended; }
    // The picture size for the layout: of the last picture, else the screen size the unit
    // told, else empty.
    QSize layoutSize() const;
    // The size of the pictures taken, empty before the first: the frame size the controller
    // maps a point of the view onto.
    QSize frameSize() const;
    // The picture's area inside the tile, in tile coordinates (the caption lies below it).
    QRect pictureRect() const;
    // Places the tile so that its picture fills `picture` (wall coordinates) and its caption
    // the `captionHeight` pixels below.
    void place(const QRect &picture, int captionHeight);
    void setSelected(bool on);
    bool isSelected() const { return selected; }
    // The caption's second line for noteMs: the outcome of a request (failed: in red).
    void showNote(const QString &text, bool failed);
    // Pictures that reached the screen in this tile.
    quint64 shownPictures() const;
    // The state in the caption's first line: "Connecting...", "Live" with ", recording
    // mm:ss" and ", key map on" (", key map loaded" outside game mode), or "Ended".
    QString stateText() const;
    // The caption's second line: why the connection ended, else the note, else empty.
    QString detailText() const;
    QYUVOpenGLWidget *view() const { return picture; }

signals:
    // The unit's picture size changed: the wall lays its tiles out again.
    void layoutSizeChanged();
    // The connection ended; the tile stays for a while to say why, then goes.
    void endedShown();
    // Input on the tile, for the wall to send to the units that take it.
    void mouseInput(WallTile *tile, const QMouseEvent *event);
    void wheelInput(WallTile *tile, const QWheelEvent *event);
    // A plain click (selects this tile alone), a Ctrl+click (adds or removes it).
    void clicked(WallTile *tile, bool toggle);
    void raiseRequested(WallTile *tile);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void setSource(VideoBuffer *buffer, Decoder *decoder);
    void takeFromSource();
    bool takesPictures() const;
    void follow();
    void onEnded(Device::EndReason reason, const QString &cause);
    void setController(Controller *controller);

    QPointer<Device> unit;
    QString name;
    QString unitSerial;
    QYUVOpenGLWidget *picture = nullptr; // child
    int captionHeight = 0;
    QSize toldSize;  // the screen size the unit told on connecting
    QSize takenSize; // of the last picture taken
    bool selected = false;
    bool ended = false;
    QString endText;
    bool gameMode = false;
    QString note;
    bool noteFailed = false;
    QElapsedTimer noteClock;
    QTimer captionTimer;           // the recording time and the note's end
    bool pressForwarded = false;   // a press went to the units: its moves and release follow
    bool swallowRelease = false;   // the release after a double-click (which raised the window)
    VideoBuffer *source = nullptr; // not owned; see the class comment
    quint64 sourceSerial = 0;
    QMetaObject::Connection sourceConnection;
    QMetaObject::Connection gameModeConnection;
    AVFrame *held = nullptr; // a reference to the last picture taken
};

#endif // WALLTILE_H
