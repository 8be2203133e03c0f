#ifndef DEVICE_H
#define DEVICE_H

#include "device/connectiondefaults.h"
#include "device/server.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

extern "C" {
#include <libavutil/frame.h>
}

class Controller;
class Decoder;
class FileHandler;
class QProgressDialog;
class Recorder;
class Stream;
class VideoBuffer;
class VideoForm;

// One live connection to one unit: it builds and wires the server start-up, the video path,
// the control side and the device window, shows a progress dialog while connecting, takes
// screenshots, and tells the registry when it ends. GUI thread, but for the decoder's
// queued frame signal.
class Device : public QObject
{
    Q_OBJECT
public:
    struct DeviceParams {
        QString deviceLabel;
        QString recordFile;
        QString serial;
        quint16 tunnelPort = ConnectionDefaults::tunnelPort;
        quint16 maxSize = ConnectionDefaults::maxSize;
        quint32 bitRate = ConnectionDefaults::bitRate;
        quint32 maxFps = ConnectionDefaults::maxFps;
        bool screenOffOnStart = false;
        bool preferReverse = true;
        bool showVideo = true;
        QString keyMapText;
        bool renderEveryFrame = false;
    };

    // Why a connection ends. Every end goes through end(), once:
    //
    //   event                                         -> end(...)
    //   neither window nor recording asked for        -> EndNothingToShow (after construction)
    //   server start failed (serverStartResult false) -> EndStartFailed
    //   server process ended (onServerStop)           -> EndServerStopped
    //   stream ended (onStreamStop: unplugged, ...)   -> EndStreamEnded
    //   not connected connectGiveUpMs after the
    //     accept time-out                             -> EndConnectTimedOut (message box)
    //   forward mode gave up after its restart        -> EndRetriesExhausted (message box)
    //   window closed or destroyed                    -> EndWindowClosed
    //   File > Close, progress dialog closed          -> EndClosedByUser
    //   recording started (replaced by a new one)     -> EndRestarting
    //   registry closes all (Stop all, main window)   -> EndClosedByRegistry
    //   recording failed on a connection that only
    //     records (no window)                         -> EndRecordingFailed (message box)
    enum EndReason {
        EndNone,
        EndNothingToShow,
        EndStartFailed,
        EndServerStopped,
        EndStreamEnded,
        EndConnectTimedOut,
        EndRetriesExhausted,
        EndWindowClosed,
        EndClosedByUser,
        EndRestarting,
        EndClosedByRegistry,
        EndRecordingFailed,
    };
    Q_ENUM(EndReason)

    // How long a connection may stay incomplete after the accept time-out.
    static constexpr int connectGiveUpMs = 10000;

    explicit Device(DeviceParams params, QObject *parent = nullptr);
    ~Device() override;

    // Ends the connection: at once, the unit side (server, sockets, tunnel, stream thread),
    // the window and the registry's entry; the object itself goes with deleteLater(), so
    // that no window, menu or socket is deleted while it delivers a signal. Safe to call
    // from any slot, and more than once (later calls do nothing).
    void end(EndReason reason, const QString &cause = QString());
    EndReason endReason() const { return endedFor; }
    // What caused the end, in words (empty for the ends the user asked for).
    QString endCause() const { return endedBecause; }
    // The unit as the user knows it: the list's label, else the serial.
    QString unitName() const;

    DeviceParams deviceParams() const;
    VideoForm *window() const;
    QProgressDialog *connectingDialog() const { return progressDialog; }

public slots:
    bool onScreenshot();
    void onCloseServer();
    void onRecordVideo();
    void stopRecord();

signals:
    void deviceDisconnect(QString serial);
    void onDeviceDisconnectToRestart(Device::DeviceParams params, bool record);
    // Emitted by end(), before the registry is told.
    void connectionEnded(const QString &serial, Device::EndReason reason, const QString &cause);

private:
    void onConnectToResult(bool success, const QString &deviceName, const QSize &size,
                           Server::SERVER_CONNECT_FAILURE_REASON reason);
    void onFrame();
    // The recording ended early (the recorder's reason): tells the user once, with the file;
    // the mirroring goes on.
    void onRecordingFailed(const QString &reason);
    void connectSignals();
    void startServer();
    void stopConnection();
    void showFailure(const QString &title, const QString &text);

    DeviceParams params;
    QProgressDialog *progressDialog = nullptr;
    QPointer<Server> server;
    QPointer<Decoder> decoder;
    QPointer<Controller> controller;
    QPointer<FileHandler> fileHandler;
    QPointer<Stream> stream;
    VideoBuffer *videoBuffer = nullptr;
    Recorder *recorder = nullptr; // owned, only when recording; no parent
    QPointer<VideoForm> videoForm;
    AVFrame *lastFrame = nullptr; // only tells whether a picture has been shown; never dereferenced
    QSize frameSize;
    bool restarting = false;
    bool recordingFailureTold = false;
    bool ending = false;
    bool registryTold = false;
    EndReason endedFor = EndNone;
    QString endedBecause;
    QTimer giveUpTimer; // runs from the accept time-out until the connection completes
};

Q_DECLARE_METATYPE(Device::DeviceParams)

#endif // DEVICE_H
