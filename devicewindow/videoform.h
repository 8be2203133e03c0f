#ifndef VIDEOFORM_H
#define VIDEOFORM_H

#include "devicewindow/filehandler.h"

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QMessageBox>
#include <QWidget>

#include <functional>

struct AVFrame;
class Controller;
class Device;
class aboutMenu;
class helpMenu;
class FileTransferDialog;
class logConsole;
class QAction;
class QElapsedTimer;
class QTimer;
class WirelessManager;

namespace Ui {
class videoForm;
}

// The window of one device connection: the mirrored screen, the logo and tool buttons
// above it and the navigation buttons below it. It follows the picture size of the
// device, centres itself on the screen and keeps the picture's aspect ratio on resize.
// Its buttons, menus, keys, mouse and wheel act on the glasses through the Controller of
// its connection or through the signals that the Device acts on.
class VideoForm : public QWidget
{
    Q_OBJECT
public:
    explicit VideoForm(Device *device, QWidget *parent = nullptr);
    ~VideoForm() override;

    void setController(Controller *controller);
    // The handler that transfers files dropped on the window; its results reach
    // onFileHandlerResult.
    void setFileHandler(FileHandler *handler);
    void setRecordPath(const QString &path);
    // The record button's look: red with a running "mm:ss" while recording, else idle.
    void setRecording(bool on);
    bool isRecording() const { return recording; }

    // GUI thread, inside the frame buffer's lock: shows one decoded picture.
    void updateRender(const AVFrame *frame);
    // Lays the window out for a picture size; returns at once for an unchanged size.
    void updateShowSize(const QSize &newSize);
    // Grows (or shrinks) the other dimension of a window size (w, h) so that the picture
    // area gets the device's aspect ratio.
    void keepAspectRatio(int w, int h);

public slots:
    void onGrabCursor(bool grab);

signals:
    void takeScreenshot();
    void closeServer();
    void recordVideo();
    void stopRecord();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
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
    void on_backBtn_clicked();
    void on_homeBtn_clicked();
    void on_menuBtn_clicked();
    void on_screenShotBtn_clicked();
    void on_recordBtn_clicked();
    void on_volumeUpBtn_clicked();
    void on_volumeDownBtn_clicked();
    void closeWindow();
    void on_sleepWakeBtn_clicked();
    void openHelpMenu();
    void openAboutMenu();
    void drawTimer();
    void on_wirelessConnectBtn_clicked();
    void onFileHandlerResult(FileHandler::FILE_HANDLER_RESULT processResult, const QString &fileName);

private:
    void initUI();
    void createMenus();
    void sendThroughController(void (Controller::*send)());
    // Calls send with the Controller of this window's unit and, with Group Control on, of
    // every grouped window's unit, each with its own frame size. Pointer input leaves out
    // grouped windows that show no picture yet.
    // A mouse event in the video widget's coordinates, to the unit (or the group).
    void forwardMouse(const QMouseEvent &mapped);
    void forEachInputTarget(bool pointer, const std::function<void(Controller *, const QSize &)> &send);
    // The position in the video widget's coordinates, and whether it lies on the picture.
    QPoint mapToVideo(const QPoint &windowPosition, bool *onPicture) const;
    // A modal message box on the window that survives the window's end while it is open;
    // returns false when the window has gone meanwhile.
    bool showModalBox(QMessageBox::Icon icon, const QString &title, const QString &text);
    void showTransferFailure(const QString &fileName);

    Ui::videoForm *ui = nullptr;
    helpMenu *helpWindow = nullptr;   // no parent: deleted by the destructor
    aboutMenu *aboutWindow = nullptr; // no parent: deleted by the destructor
    logConsole *consoleWindow = nullptr; // no parent: deleted by the destructor
    QSize frameSize;
    QPoint dragPosition;
    Device *device = nullptr; // not owned
    int deviceWidth = 0;
    int deviceHeight = 0;
    int extraHeight = 0;
    int previousWidth = -1;
    int previousHeight = -1;
    bool moving = false;
    QTimer *moveTimer = nullptr;
    QAction *reconnectAction = nullptr;
    QAction *groupControlAction = nullptr;
    FileTransferDialog *fileTransferDialog = nullptr; // created by the first drop; owned
    QString recordFile;
    QPointer<Controller> controller;
    QPointer<FileHandler> fileHandler;
    bool recording = false;
    bool cursorConfined = false; // this window asked for the cursor to be confined
    QTimer *recordTimer = nullptr;         // runs only while recording
    QElapsedTimer *recordClock = nullptr;  // valid only while recording
    QPointer<WirelessManager> wirelessManager; // no parent: ends itself
    bool wirelessBusy = false; // from the confirmation until the attempt fails
};

#endif // VIDEOFORM_H
