#ifndef VIDEOFORM_H
#define VIDEOFORM_H

#include "devicewindow/resizepacer.h"
#include "devicewindow/windowsizing.h"

#include <QElapsedTimer>
#include <QMargins>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

struct AVFrame;
class Controller;
class Decoder;
class VideoBuffer;
class Device;
class aboutMenu;
class helpMenu;
class DropHandler;
class FileHandler;
class FrameRateOverlay;
class InputForwarder;
class logConsole;
class MirroringMenu;
class QAction;
class StaleNotice;
class WirelessReconnect;

namespace Ui {
class videoForm;
}

// The window of one device connection: the mirrored screen, the logo and tool buttons
// above it and the navigation buttons below it. It sizes itself for the picture within
// the screen's work area (WindowSizing) and shows the picture at its aspect ratio in
// any window size, with bars where the window's shape differs (PictureArea); the size
// a user or the window manager gives is kept. A new picture size is shown at once in the
// window as it is; the window itself follows at most once a second (ResizePacer), and at once
// when the picture turns between portrait and landscape. When the pictures stop coming for
// a while, a notice over the picture says how old it is (StaleNotice).
// Its buttons, menus, keys, mouse and wheel act on the glasses through the Controller of
// its connection (InputForwarder) or through the signals that the Device acts on; files
// dropped on it go to the glasses (DropHandler).
class VideoForm : public QWidget
{
    Q_OBJECT
public:
    explicit VideoForm(Device *device, QWidget *parent = nullptr);
    ~VideoForm() override;

    void setController(Controller *controller);
    // The handler that transfers files dropped on the window (see DropHandler).
    void setFileHandler(FileHandler *handler);
    void setRecordPath(const QString &path);
    // The record button's look: red with a running "mm:ss" while recording, else idle.
    void setRecording(bool on);
    bool isRecording() const { return recording; }

    // Where the view takes its pictures from (see QYUVOpenGLWidget::setSource): the
    // connection's run; null, null while there is none. Each picture's size that differs
    // from the one before, and the first of a run, lays the window out (updateShowSize).
    void setVideoSource(VideoBuffer *buffer, Decoder *decoder);
    // Shows one decoded picture handed in directly: uploadPicture, then updateShowSize.
    void updateRender(const AVFrame *frame);
    // GUI thread, inside the frame buffer's lock: hands the picture to the view, without
    // laying out the window (updateShowSize does that, after the lock is released).
    void uploadPicture(const AVFrame *frame);
    // Lays the window out for a picture size; returns at once for an unchanged size. A
    // size no picture can have (0, or beyond WindowSizing::maximumPictureSide) is ignored.
    // The picture area takes the new shape at once; the window's size and place follow at
    // once for a size announced before any picture, for the first picture's and for a turn
    // between portrait and landscape, otherwise at most once per ResizePacer::intervalMs.
    void updateShowSize(const QSize &newSize);
    // Picture sizes up to the next picture (the first after the connection restarted) leave
    // the window's size and place as they are; the picture area fits the new shape in. No
    // picture is owed until then: the notice of an old picture goes.
    void keepWindowForNextPicture();
    // A picture has been laid out (after updateShowSize): later sizes size the window again.
    void pictureLaidOut() { keepWindowOnce = false; }

    // The window's own size for the current picture: the picture at the scale it is shown
    // at now, without bars; "1:1", one screen pixel per unit pixel. Both leave maximised
    // and full-screen states and stay within the work area.
    void fitToPicture();
    void showActualSize();
    void toggleFullScreen();
    void setAlwaysOnTop(bool on);

    // What hands this window's input to the glasses; a child of the window.
    InputForwarder *inputForwarder() const { return input; }

signals:
    void takeScreenshot();
    void closeServer();
    void recordVideo();
    void stopRecord();
    // One per picture the view took (from its source or uploadPicture): it reached the
    // screen, or a newer one replaced it first. The view counts them in the buffer itself.
    void pictureShown();
    void pictureSkipped();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    // What dead keys and input methods compose is typed on the unit.
    void inputMethodEvent(QInputMethodEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Drops of local files (and folders) are taken; each is pushed to the unit, an APK
    // installed.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private slots:
    void on_logcatBtn_clicked();
    void on_screenShotBtn_clicked();
    void on_recordBtn_clicked();
    void closeWindow();
    void openHelpMenu();
    void openAboutMenu();
    void drawTimer();

private:
    void initUI();
    // The view's picture from its source: its new size, and its arrival.
    void sourcePictureSized(const QSize &size);
    void sourcePictureTaken(bool catchingUp);
    void createMenus();

    WindowSizing::Extents currentExtents();
    QRect workArea() const;
    // Gives the window a client size for the picture at `scale` (0: the initial size),
    // centred on the work area the first time, afterwards around its current centre.
    void sizeForPicture(double scale);
    // The window follows frameSize: sized at the scale its last picture size is shown at,
    // or, maximised or full screen, kept as it is.
    void followPictureSize();
    void keepWindowForPicture();
    // The window's layout is for frameSize now.
    void laidOutForPicture();
    void leaveMaximisedOrFullScreen();
    // Once the window manager has framed the window, a window still at the size this
    // window gave itself is fitted again with the real frame.
    void refitForFrame();

    Ui::videoForm *ui = nullptr;
    helpMenu *helpWindow = nullptr;      // no parent: deleted by the destructor
    aboutMenu *aboutWindow = nullptr;    // no parent: deleted by the destructor
    logConsole *consoleWindow = nullptr; // no parent: deleted by the destructor
    QSize frameSize;
    QPoint dragPosition;
    Device *device = nullptr;       // not owned
    bool hasPictureSize = false;    // a picture size has sized and placed the window
    bool keepWindowOnce = false;    // see keepWindowForNextPicture()
    bool hasShownPicture = false;   // uploadPicture has been called
    QSize layoutSize;               // the picture size the window's size and logo are for
    bool layoutFromPicture = false; // layoutSize came after a picture, not only announced
    ResizePacer resizePacer;
    QElapsedTimer sizingClock;          // started at construction; the pacer's times
    QTimer resizeTimer;                 // single shot: a size the window is still to follow
    StaleNotice *staleNotice = nullptr; // child of the picture
    double requestedScale = 0.0;        // the scale the window last sized itself for
    QSize requestedSize;                // the client size it gave itself then
    QMargins requestedFrame;            // the window manager's frame it allowed for then
    QAction *fullScreenAction = nullptr;
    QAction *alwaysOnTopAction = nullptr;
    QAction *frameRateAction = nullptr;
    FrameRateOverlay *frameRateOverlay = nullptr; // child of the picture
    QAction *reconnectAction = nullptr;
    QAction *groupControlAction = nullptr;
    MirroringMenu *mirroringMenu = nullptr;         // child: key map and mirroring settings entries
    InputForwarder *input = nullptr;                // child, deleted first by the destructor
    DropHandler *dropHandler = nullptr;             // child
    WirelessReconnect *wirelessReconnect = nullptr; // child
    QString recordFile;
    bool recording = false;
    QTimer recordTimer;        // runs only while recording
    QElapsedTimer recordClock; // valid only while recording
};

#endif // VIDEOFORM_H
