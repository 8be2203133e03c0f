#ifndef DEVICE_H
#define DEVICE_H

#include "device/connectiondefaults.h"
#include "device/server.h"
#include "video/decoder.h"
#include "video/videobuffer.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

extern "C" {
#include <libavutil/frame.h>
}

class DeviceManage;
class Controller;
class Recorder;
class Stream;

// One live connection to one unit: it builds and wires the server start-up, the video path
// and the control side, takes screenshots, and tells the registry when it ends. It shows
// nothing itself: what the user sees of it (the window, the connecting dialog, the boxes)
// belongs to the layer above, which follows its signals (DeviceSession in devicewindow/).
// It is not on the picture path: the view takes the pictures from the buffer on the
// decoder's signal. GUI thread only.
class Device : public QObject
{
    Q_OBJECT
public:
    struct DeviceParams {
        QString deviceLabel;
        QString recordFile;
        QString serial;
        quint16 tunnelPort = ConnectionDefaults::tunnelPort;
        MirroringOptions mirroring = ConnectionDefaults::mirroring(); // a bit rate, never 0
        bool preferReverse = true;
        bool showVideo = true;
        QString keyMapText;
        // false: view only, no input reaches the unit.
        bool control = true;
    };

    // Why a connection ends. Every end goes through end(), once; the log names the reason
    // in the words of the last column (endReasonText).
    //
    //   event                                      -> end(...)             logged as
    //   neither window nor recording asked for     -> EndNothingToShow     nothing to show or record
    //     (after construction)
    //   server start failed (serverStartResult     -> EndStartFailed       the connection could not
    //     false; FFmpeg missing; message box)                              start
    //   server process ended (onServerStop;        -> EndServerStopped     the server ended
    //     message box)
    //   stream ended (onStreamStop: unplugged,     -> EndStreamEnded       the video stream ended
    //     ...; message box)
    //   not connected connectGiveUpMs after the    -> EndConnectTimedOut   connecting timed out
    //     accept time-out (message box)
    //   forward mode gave up after its restart     -> EndRetriesExhausted  the stream did not start
    //     (message box)                                                    in either mode
    //   a connection from the unit was not valid,  -> EndConnectFailed     the unit's connection was
    //     or its information block short                                   not valid
    //     (message box)
    //   window closed or destroyed                 -> EndWindowClosed      the window was closed
    //   File > Close, progress dialog closed       -> EndClosedByUser      closed by the user
    //   registry closes all (Stop all, main        -> EndClosedByRegistry  closed from the device list
    //     window)
    //   recording failed on a connection that only -> EndRecordingFailed   the recording failed
    //     records (no window; message box)
    //   the unit closed the control connection     -> EndControlLost       the unit closed the control
    //     (message box)                                                    connection
    //   one of the three ends above, while adb's   -> EndAdbStopped        adb stopped (restarted)
    //     server went away (message box)
    //
    // adb's server relays the server's shell command, both connections and the tunnel: when
    // it goes away (adb kill-server, a crash) they all end together, and the shell command
    // ends as if the unit had left (exit 0, or "error: closed"). So a lost connection (the
    // server ended, the stream ended, the control connection closed) is not told at once:
    // a fresh "adb devices" is asked first (endForLoss). adb went away when that command had
    // to start the server again ("daemon started successfully"), or when any adb command of
    // this application saw a server start since the connection connected (the device-list
    // read or a reconnection may have been first). A server that a command of the
    // connection itself started before it connected is not a restart.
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
        EndClosedByRegistry,
        EndRecordingFailed,
        EndConnectFailed,
        EndControlLost,
        EndAdbStopped,
    };
    Q_ENUM(EndReason)

    // How long a connection may stay incomplete after the accept time-out.
    static constexpr int connectGiveUpMs = 10000;
    // A unit that goes away closes its control connection, its video connection and its
    // server's adb command in any order. The control connection's close and a plain end of
    // the stream wait this long for the server's end, whose cause (its error line, its exit)
    // tells the user most.
    static constexpr int endGraceMs = 1000;
    // The longest wait for the "adb devices" that tells a lost connection from adb's end;
    // without its answer only the server starts seen so far decide.
    static constexpr int lossProbeMs = 3000;

    explicit Device(DeviceParams params, QObject *parent = nullptr);
    ~Device() override;

    // False when the connection ends at the next pass of the event loop without having
    // started (nothing to show or record, FFmpeg missing): nothing is to be shown for it.
    bool willConnect() const { return startsUp; }
    // The server is running and the sockets are connected (this run).
    bool isConnected() const { return hasConnected; }

    // Ends the connection: at once, the unit side (server, sockets, tunnel, stream thread),
    // the window and the registry's entry; the object itself goes with deleteLater(), so
    // that no window, menu or socket is deleted while it delivers a signal. Safe to call
    // from any slot, and more than once (later calls do nothing).
    void end(EndReason reason, const QString &cause = QString());
    EndReason endReason() const { return endedFor; }
    // The reason in a few words, for the log (the table above).
    static QString endReasonText(EndReason reason);
    // What caused the end, in words (empty for the ends the user asked for).
    QString endCause() const { return endedBecause; }
    // The unit as the user knows it: the list's label, else the serial.
    QString unitName() const;

    DeviceParams deviceParams() const;
    // The key-map text a restart of this connection starts with.
    void setKeyMapText(const QString &text) { params.keyMapText = text; }
    // Starts the connection again with other parameters for the same unit, keeping the
    // window (its id, size and place) and the registry's entry; a recording under way is
    // finished and saved first. From the event loop, so that the caller may be the window.
    void restartWith(const Device::DeviceParams &newParams);
    // The connection's picture counters; zero without a video stream.
    VideoStats videoStats() const;
    // The frame buffer the decoder fills and the view reads, and that decoder; null without
    // a video stream.
    VideoBuffer *videoBuffer() const { return buffer; }
    Decoder *videoDecoder() const;
    // The current run's controller; null without a video stream or between runs.
    Controller *controller() const;
    // Asks for the connection's window (or, while it connects, its dialog) to come to the
    // front: raiseRequested.
    void raiseWindow();
    // The end that follows is expected (the unit's adb moves to the network): it is not
    // told as a failure.
    void expectEnd(bool expected = true) { endExpected = expected; }
    bool isEndExpected() const { return endExpected; }
    // The user gave up waiting: ends a connection that has not connected yet.
    void cancelConnecting();
    // The registry that opened this connection (null for one opened on its own): a
    // connection opened from this one (the wireless reconnect) joins it.
    DeviceManage *registry() const;
    void setRegistry(DeviceManage *manage);
    // The box's text for an end, or empty for an end that is not told: what failed, the
    // unit, and the cause.
    QString failureMessage(EndReason reason, const QString &cause) const;

public slots:
    bool onScreenshot();
    void onCloseServer();
    void onRecordVideo();
    void stopRecord();

signals:
    void deviceDisconnect(QString serial);
    // Emitted by end(), after the unit side has stopped and before the registry is told.
    void connectionEnded(const QString &serial, Device::EndReason reason, const QString &cause);
    // The sockets are connected; the unit's name and its screen size as the server told them.
    void connected(const QString &deviceName, const QSize &size);
    // A restart has begun: the window stays, the connection is being built again.
    void restarting();
    // The controller of the run that begins, or null when the run's parts go.
    void controllerChanged(Controller *controller);
    // Recording began (with its file) or ended; a new recording tells its file again.
    void recordingChanged(bool on, const QString &path);
    void recordingSaved(const QString &path);
    // The recording ended early (the recorder's reason), told once per recording; the
    // mirroring goes on. nothingSaved: no picture is in the file (none was made, or it was
    // removed).
    void recordingFailed(const QString &path, const QString &reason, bool nothingSaved);
    void screenshotSaved(const QString &path);
    void screenshotFailed(const QString &path);
    void raiseRequested();
    // The run's frame buffer and the decoder that announces its pictures (onNewFrame), for
    // a view to take them from; both null just before the buffer goes.
    void videoSourceChanged(VideoBuffer *buffer, Decoder *decoder);

private:
    void onConnectToResult(bool success, const QString &deviceName, const QSize &size,
                           Server::SERVER_CONNECT_FAILURE_REASON reason);
    // The recording ended early (the recorder's reason): tells the user once, with the file;
    // the mirroring goes on.
    void onRecordingFailed(const QString &reason, bool nothingSaved);
    // Ends the connection after endGraceMs unless another end comes first (through
    // endForLoss).
    void endAfterGrace(EndReason reason, const QString &cause);
    // Ends a connection that was lost: for the reason given, or EndAdbStopped when adb's
    // server went away (see the table above). The first loss is the one told.
    void endForLoss(EndReason reason, const QString &cause);
    void decideLoss(EndReason reason, const QString &cause);
    void buildConnection();
    void dropConnection();
    void watchRecorder(Recorder *watched);
    void startServer();
    void stopConnection();
    // Deletes the recorders and the frame buffer; only after stopConnection(), when the stream
    // thread has ended and nothing feeds them any more.
    void releaseRecordersAndBuffer();

    DeviceParams params;
    QPointer<QObject> openedBy; // a DeviceManage
    QPointer<Server> server;
    QPointer<Decoder> decoder;
    QPointer<Controller> control;
    QPointer<Stream> stream;
    VideoBuffer *buffer = nullptr;
    Recorder *recorder = nullptr; // owned, only when recording; no parent
    // Recordings finished in this connection; the stream thread may have held them last,
    // so they go only once it has ended.
    QList<Recorder *> finishedRecorders;
    QSize frameSize;
    int connectionRun = 0;     // counts the runs buildConnection() built; see there
    bool startsUp = true;      // see willConnect()
    bool hasConnected = false; // this run has connected (the window shows its pictures)
    bool recordingFailureTold = false;
    bool ending = false;
    bool registryTold = false;
    bool endExpected = false;
    EndReason endedFor = EndNone;
    QString endedBecause;
    QTimer giveUpTimer; // runs from the accept time-out until the connection completes
    // The "adb devices" asked after a loss, while it runs; a child.
    QPointer<AdbProcess> lossProbe;
    // The server starts AdbServerWatch had seen when this run connected; -1 before that.
    int serverStartsWhenConnected = -1;
};

Q_DECLARE_METATYPE(Device::DeviceParams)

#endif // DEVICE_H
