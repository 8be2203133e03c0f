#ifndef DEVICESESSION_H
#define DEVICESESSION_H

#include "device/device.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

class ConnectionFeedback;
class FileHandler;
class QProgressDialog;
class VideoForm;

// What the user sees of one connection: its window (VideoForm), its file handler, and its
// connecting dialog and boxes (ConnectionFeedback). It follows the connection's signals
// and turns them into windows and boxes, and passes the window's requests (screenshot,
// recording, close) to the connection.
//
// A child of its Device, created right after it by the registry's session factory (install()
// puts this class there; the main window calls it once, and so do tests and benchmarks that
// open connections through a registry). The connection so never knows its window, and its
// end ends both: end() closes the window at once (connectionEnded), and the Device's deletion
// deletes this session and with it the window. Closing the window ends the connection.
// GUI thread only.
class DeviceSession : public QObject
{
    Q_OBJECT
public:
    // Makes every registry build a session for each connection it opens.
    static void install();
    // The session of a connection, or null (none installed, or a connection without one).
    static DeviceSession *of(const Device *device);
    // The connection's window, or null (no session, no window, or it has gone).
    static VideoForm *windowOf(const Device *device);

    explicit DeviceSession(Device *device);
    ~DeviceSession() override;

    VideoForm *window() const;
    QProgressDialog *connectingDialog() const;

    // How long the connection has recorded, as its window shows it; -1 while it does not.
    qint64 recordingMs() const;
    // The window's requests made from the wall, which tells their outcome itself (from the
    // connection's signals and these results): the session shows no box for them.
    // A screenshot: false when none was saved (no picture yet, or the file failed).
    bool takeScreenshotQuietly();
    // Starts a recording (the window shows it); a later failure of it is told by the wall.
    void startRecordingQuietly();
    // Stops the recording the window shows; nothing when there is none.
    void stopRecordingQuietly();

private:
    void watchWindow();
    void setController(Controller *controller);
    void onConnected(const QString &deviceName, const QSize &size);
    void onRecordingChanged(bool on, const QString &path);
    void onEnded(Device::EndReason reason, const QString &cause);
    void raise();

    Device *device;                         // the parent
    QPointer<VideoForm> form;               // no parent: deleted by the destructor
    QElapsedTimer recordingClock;           // runs while the window shows a recording
    bool quiet = false;                     // a request of the wall's is under way
    bool recordingFromWall = false;         // the recording under way was started by the wall
    FileHandler *fileHandler = nullptr;     // child
    ConnectionFeedback *feedback = nullptr; // child
};

#endif // DEVICESESSION_H
