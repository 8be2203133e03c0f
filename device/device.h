#ifndef DEVICE_H
#define DEVICE_H

#include "device/server.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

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
        quint16 tunnelPort = 27183;
        quint16 maxSize = 720;
        quint32 bitRate = 8000000;
        quint32 maxFps = 60;
        bool screenOffOnStart = false;
        bool preferReverse = true;
        bool showVideo = true;
        QString keyMapText;
        bool renderEveryFrame = false;
        bool showTouches = false;
        // false: view only, no input reaches the unit.
        bool control = true;
    };

    explicit Device(DeviceParams params, QObject *parent = nullptr);
    ~Device() override;

    DeviceParams deviceParams() const;
    // The key-map text a restart of this connection starts with.
    void setKeyMapText(const QString &text) { params.keyMapText = text; }
    // Ends this connection and opens a new one for the same unit with other parameters
    // (from the event loop, so that the caller may be the window that goes with it).
    void restartWith(const Device::DeviceParams &newParams);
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

private:
    void onConnectToResult(bool success, const QString &deviceName, const QSize &size,
                           Server::SERVER_CONNECT_FAILURE_REASON reason);
    void onFrame();
    // The recording ended early (the recorder's reason): tells the user once, with the file;
    // the mirroring goes on.
    void onRecordingFailed(const QString &reason);
    void connectSignals();
    void startServer();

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
};

Q_DECLARE_METATYPE(Device::DeviceParams)

#endif // DEVICE_H
