#include "device.h"

#include "device/devicemanage.h"

#include "adb/adbserverwatch.h"
#include "app/config.h"
#include "control/controller.h"
#include "device/devicelog.h"
#include "video/avframeconvert.h"
#include "video/decoder.h"
#include "video/ffmpegdeleters.h"
#include "video/ffmpeglibrary.h"
#include "video/recorder.h"
#include "video/stream.h"
#include "video/videobuffer.h"
#include "video/videosocket.h"

#include <QImage>
#include <QTimer>

#include <utility>

Device::Device(DeviceParams deviceParams, QObject *parent)
    : QObject(parent)
    , params(std::move(deviceParams))
{
    qRegisterMetaType<Device::DeviceParams>("Device::DeviceParams");
    giveUpTimer.setSingleShot(true);
    if (!params.showVideo && params.recordFile.trimmed().isEmpty()) {
        qCCritical(lcDevice, "not display must be recorded");
        startsUp = false;
        // Queued, so that the registry that creates it hears of the end.
        QMetaObject::invokeMethod(
            this, [this]() { end(EndNothingToShow); }, Qt::QueuedConnection);
        return;
    }
    // Decoding and recording need FFmpeg, which is loaded at run time (at the latest here).
    if (!FfmpegLibrary::shared().load()) {
        const QString cause = FfmpegLibrary::shared().errorText();
        qCCritical(lcDevice).noquote() << cause;
        startsUp = false;
        QMetaObject::invokeMethod(
            this, [this, cause]() { end(EndStartFailed, cause); }, Qt::QueuedConnection);
        return;
    }
    connect(&giveUpTimer, &QTimer::timeout, this,
            [this]() { end(EndConnectTimedOut, server ? server->failureText() : QString()); });
    buildConnection();
    QTimer::singleShot(0, this, &Device::startServer);
}

// The parts of one run of the connection, built from params: the frame buffer and decoder,
// the controller, the stream, the server and (when the connection records from its start)
// the recorder. A restart builds them again; signals of an earlier run that are still
// queued are recognised by its run number and dropped.
void Device::buildConnection()
{
    const int run = ++connectionRun;
    const auto current = [this, run]() { return run == connectionRun && !ending; };
    if (params.showVideo) {
        buffer = new VideoBuffer();
        buffer->init(params.mirroring.renderEveryFrame);
        decoder = new Decoder(buffer, this);
        control = new Controller(params.keyMapText, this);
        emit videoSourceChanged(buffer, decoder);
        emit controllerChanged(control);
    }
    stream = new Stream(this);
    if (decoder) {
        stream->setDecoder(decoder);
    }
    server = new Server(this);
    if (!params.recordFile.trimmed().isEmpty()) {
        recorder = new Recorder(params.recordFile, nullptr);
        stream->setRecorder(recorder);
        watchRecorder(recorder);
        emit recordingChanged(true, params.recordFile);
    } else {
        emit recordingChanged(false, QString());
    }

    connect(server, &Server::serverStartResult, this, [this, current](bool success) {
        if (!current()) {
            return;
        }
        if (success) {
            server->beginConnect();
        } else {
            end(EndStartFailed, server->failureText());
        }
    });
    connect(server, &Server::connectToResult, this,
            [this, current](bool success, const QString &deviceName, const QSize &size,
                            Server::SERVER_CONNECT_FAILURE_REASON reason) {
                if (current()) {
                    onConnectToResult(success, deviceName, size, reason);
                }
            });
    connect(server, &Server::onServerStop, this, [this, current]() {
        if (current()) {
            endForLoss(EndServerStopped, server->failureText());
        }
    });
    connect(stream, &Stream::onStreamStop, this, [this, current](const QString &cause) {
        if (!current()) {
            return;
        }
        const QString plainEnd("The video stream from the glasses ended");
        if (cause.isEmpty() || cause == plainEnd) {
            // A clean close between pictures: the server's own end may be on its way.
            endAfterGrace(EndStreamEnded, plainEnd);
        } else {
            endForLoss(EndStreamEnded, cause);
        }
    });
}

// Ends the current run's parts (the unit side first, as in stopConnection), but not the
// window (which the layer above keeps over the restart). A recording under way is finished
// and saved.
void Device::dropConnection()
{
    ++connectionRun; // what the old parts still have queued is no longer for this Device
    giveUpTimer.stop();
    hasConnected = false;
    serverStartsWhenConnected = -1;
    delete lossProbe.data();
    if (recorder) {
        stopRecord();
    }
    emit recordingChanged(false, QString());
    if (server) {
        disconnect(server, nullptr, this, nullptr);
    }
    if (stream) {
        disconnect(stream, nullptr, this, nullptr);
    }
    stopConnection();
    // The stream thread has ended: nothing reads the buffer, feeds a recorder or uses the
    // decoder any more.
    delete stream.data();
    delete decoder.data();
    releaseRecordersAndBuffer();
    emit controllerChanged(nullptr);
    // Its converter lets a confined cursor go on the way out.
    delete control.data();
    // The server may be the sender of what led here; its sockets go with it.
    if (server) {
        server->deleteLater();
        server = nullptr;
    }
}

void Device::watchRecorder(Recorder *watched)
{
    // Emitted on the stream or the recorder thread; only the recording under way is told.
    connect(
        watched, &Recorder::recordingFailed, this,
        [this, watched](const QString &reason) {
            if (watched == recorder) {
                onRecordingFailed(reason, watched->savedNothing());
            }
        },
        Qt::QueuedConnection);
}

void Device::startServer()
{
    if (ending) {
        return; // ended before its start came round: nothing may reach the unit any more
    }
    Server::StartParams start;
    start.serial = params.serial;
    start.tunnelPort = params.tunnelPort;
    start.mirroring = params.mirroring;
    start.control = params.control;
    start.preferReverse = params.preferReverse;
    server->start(start);
}

// The unit side goes first and at once, in this order: the server closes the sockets,
// which releases the stream thread's blocking read; then the stream thread is waited for,
// so that nothing reads a socket, feeds the recorder or writes the frame buffer any more.
void Device::stopConnection()
{
    if (server) {
        // Our own close of the control connection is no news: only the unit's is.
        if (QTcpSocket *controlSocket = server->controlSocket()) {
            disconnect(controlSocket, nullptr, this, nullptr);
        }
        server->stop();
    }
    if (stream) {
        stream->stopStreaming();
    }
}

void Device::end(EndReason reason, const QString &cause)
{
    if (ending) {
        return;
    }
    ending = true;
    endedFor = reason;
    endedBecause = cause;
    giveUpTimer.stop();
    QString line = "Connection to " + params.serial + " ends: " + endReasonText(reason);
    if (!cause.trimmed().isEmpty() && cause != endReasonText(reason)) {
        line += ": " + cause.trimmed();
    }
    qCInfo(lcDevice).noquote() << line;
    stopConnection();
    // The layer above closes the window and tells a failure (failureMessage) here.
    emit connectionEnded(params.serial, reason, cause);
    registryTold = true;
    emit deviceDisconnect(params.serial);
    deleteLater();
}

// Teardown, in this order: the connection to the unit (above: server, then the stream
// thread), so that no other thread touches what follows; the recorder, which finishes its
// file; the frame buffer, which the stream thread wrote and the window read; then the
// registry, if end() has not told it yet (a Device deleted by its parent). The window goes
// after all of them, with its session, a child of this object.
Device::~Device()
{
    // A Device deleted without end() (by its parent) ends here, not through end().
    ending = true;
    stopConnection();
    releaseRecordersAndBuffer();
    if (!registryTold) {
        emit deviceDisconnect(params.serial);
    }
}

void Device::releaseRecordersAndBuffer()
{
    delete recorder;
    recorder = nullptr;
    qDeleteAll(finishedRecorders);
    finishedRecorders.clear();
    if (buffer) {
        emit videoSourceChanged(nullptr, nullptr);
        buffer->deInit();
        delete buffer;
        buffer = nullptr;
    }
}

VideoStats Device::videoStats() const
{
    return buffer ? buffer->stats() : VideoStats();
}

QString Device::unitName() const
{
    const QString label = params.deviceLabel.trimmed();
    return label.isEmpty() || label == params.serial ? params.serial : label + " (" + params.serial + ")";
}

QString Device::endReasonText(EndReason reason)
{
    switch (reason) {
    case EndNone:
        return QStringLiteral("not ended");
    case EndNothingToShow:
        return QStringLiteral("nothing to show or record");
    case EndStartFailed:
        return QStringLiteral("the connection could not start");
    case EndServerStopped:
        return QStringLiteral("the server ended");
    case EndStreamEnded:
        return QStringLiteral("the video stream ended");
    case EndConnectTimedOut:
        return QStringLiteral("connecting timed out");
    case EndRetriesExhausted:
        return QStringLiteral("the stream did not start in either mode");
    case EndWindowClosed:
        return QStringLiteral("the window was closed");
    case EndClosedByUser:
        return QStringLiteral("closed by the user");
    case EndClosedByRegistry:
        return QStringLiteral("closed from the device list");
    case EndRecordingFailed:
        return QStringLiteral("the recording failed");
    case EndConnectFailed:
        return QStringLiteral("the unit's connection was not valid");
    case EndControlLost:
        return QStringLiteral("the unit closed the control connection");
    case EndAdbStopped:
        return QStringLiteral("adb stopped (restarted)");
    }
    return QStringLiteral("an unknown reason");
}

QString Device::failureMessage(EndReason reason, const QString &cause) const
{
    QString headline;
    switch (reason) {
    case EndStartFailed:
    case EndConnectFailed:
    case EndConnectTimedOut:
        headline = QString("Could not connect to %1.").arg(unitName());
        break;
    case EndRetriesExhausted:
        headline = QString("There was an issue starting the stream. This device may not be supported.");
        break;
    case EndServerStopped:
    case EndStreamEnded:
    case EndControlLost:
    case EndAdbStopped:
        headline = QString("The connection to %1 ended.").arg(unitName());
        break;
    default:
        return QString(); // the user asked for it, or it has told its own story
    }
    QString because = cause.trimmed().isEmpty() ? QString("No reason was given") : cause.trimmed();
    if (!because.endsWith('.')) {
        because += '.';
    }
    if (reason == EndRetriesExhausted) {
        return headline + '\n' + unitName() + ": " + because;
    }
    return headline + '\n' + because;
}

void Device::setRegistry(DeviceManage *manage)
{
    openedBy = manage;
}

DeviceManage *Device::registry() const
{
    return qobject_cast<DeviceManage *>(openedBy.data());
}

void Device::raiseWindow()
{
    emit raiseRequested();
}

Decoder *Device::videoDecoder() const
{
    return decoder.data();
}

Controller *Device::controller() const
{
    return control.data();
}

void Device::cancelConnecting()
{
    // A connection that cannot finish connecting would otherwise stay with no way to end it.
    if (!hasConnected) {
        end(EndClosedByUser);
    }
}

Device::DeviceParams Device::deviceParams() const
{
    return params;
}

void Device::onConnectToResult(bool success, const QString &deviceName, const QSize &size,
                               Server::SERVER_CONNECT_FAILURE_REASON reason)
{
    if (ending) {
        return;
    }
    if (success) {
        giveUpTimer.stop();
        hasConnected = true;
        serverStartsWhenConnected = AdbServerWatch::instance().starts();
        qCDebug(lcDevice) << "Connected; the unit's screen is" << size;
        emit connected(deviceName, size);
        frameSize = size;
        if (recorder) {
            recorder->setFrameSize(size);
        }
        stream->setVideoSocket(server->videoSocket());
        stream->startStreaming();
        if (QTcpSocket *controlSocket = server->controlSocket()) {
            // Without the control connection no input reaches the unit and no clipboard
            // comes back: the connection is over even if pictures still arrive.
            connect(controlSocket, &QAbstractSocket::disconnected, this,
                    [this]() { endAfterGrace(EndControlLost, "The glasses closed the control connection"); });
        }
        // View only: the controller never gets the socket, so no input is ever written.
        if (control && params.control) {
            control->attachSocket(server->controlSocket());
            if (params.mirroring.screenOffOnStart) {
                control->setDisplayPower(0);
            }
        }
        return;
    }
    if (reason == Server::SCF_RETRIES_EXHAUSTED) {
        end(EndRetriesExhausted, server->failureText());
    } else if (reason == Server::SCF_ACCEPT_TIMEOUT) {
        // Late connections are still accepted, but not for ever.
        giveUpTimer.start(connectGiveUpMs);
    } else {
        // The server has stopped: nothing will connect any more.
        end(EndConnectFailed, server->failureText());
    }
}

bool Device::onScreenshot()
{
    // Only once the decoder has offered a picture does the buffer hold one.
    if (!buffer || buffer->stats().decoded == 0) {
        return false;
    }
    QImage image;
    {
        VideoBuffer::Locker locker(*buffer);
        // Looked at, not taken: the view still takes and counts the picture.
        const AVFrame *frame = buffer->peekRenderedFrame();
        // The scaler writes whole SIMD blocks, past the end of a row that is not a multiple of
        // them: convert into a frame that FFmpeg allocates with padding, then copy the pixels.
        FramePtr rgbFrame(av_frame_alloc());
        if (!rgbFrame) {
            return false;
        }
        rgbFrame->format = AV_PIX_FMT_BGRA;
        rgbFrame->width = frame->width;
        rgbFrame->height = frame->height;
        if (av_frame_get_buffer(rgbFrame.get(), 64) != 0) {
            return false;
        }
        AVFrameConvert convert;
        convert.setSrcFrameInfo(frame->width, frame->height, AV_PIX_FMT_YUV420P);
        convert.setDstFrameInfo(frame->width, frame->height, AV_PIX_FMT_BGRA);
        const bool converted = convert.init() && convert.convert(frame, rgbFrame.get());
        convert.deInit();
        if (!converted) {
            return false;
        }
        image =
            QImage(rgbFrame->data[0], rgbFrame->width, rgbFrame->height, rgbFrame->linesize[0], QImage::Format_RGB32)
                .copy();
    }
    if (image.isNull()) {
        return false;
    }

    const QString path = Config::instance().captureFilePath(false, params.deviceLabel);
    if (image.save(path)) {
        emit screenshotSaved(path);
        return true;
    }
    emit screenshotFailed(path);
    return false;
}

void Device::onCloseServer()
{
    end(EndClosedByUser);
}

// A recording starts in the running connection: the window, its size and place stay, and
// the stream gives the new recorder its newest config data and then the pictures from the
// next key picture on.
void Device::onRecordVideo()
{
    if (ending || !stream) {
        return;
    }
    if (recorder) {
        // The one before has been stopped and finished (or has failed); the stream thread
        // may still hold it until it takes the new one, so it stays until the end.
        if (!stream->cancelPendingRecording(recorder)) {
            recorder->finish();
        }
        finishedRecorders << recorder;
        recorder = nullptr;
    }
    params.recordFile = Config::instance().captureFilePath(true, params.deviceLabel);
    recordingFailureTold = false;
    recorder = new Recorder(params.recordFile, nullptr);
    recorder->setFrameSize(frameSize);
    watchRecorder(recorder);
    emit recordingChanged(true, params.recordFile);
    stream->startRecording(recorder);
}

// The window stays (its id, size and place): only the connection's parts are built again
// and the server started with the new parameters. From the event loop, so that the caller
// may be a dialog of the window or a signal of the parts that go.
void Device::restartWith(const Device::DeviceParams &newParams)
{
    QTimer::singleShot(0, this, [this, newParams]() {
        if (ending) {
            return;
        }
        qInfo().noquote() << "Connection to" << params.serial << "restarts with new parameters";
        dropConnection();
        const QString serial = params.serial;
        params = newParams;
        params.serial = serial; // the registry knows the connection by it
        emit restarting();
        buildConnection();
        startServer();
    });
}

void Device::stopRecord()
{
    if (!recorder) {
        return;
    }
    if (stream && stream->cancelPendingRecording(recorder)) {
        // Stopped before the stream took it over: nothing was written, nothing to tell.
        finishedRecorders << recorder;
        recorder = nullptr;
        return;
    }
    // Also when the thread has not been started yet: the recording then never begins,
    // rather than going on after the user was told it is saved. The trailer is written
    // before the user hears that the file is saved.
    recorder->finish();
    // The recorder stays with the stream, which goes on mirroring; it drops what it gets now.
    if (recorder->hasFailed()) {
        onRecordingFailed(recorder->failureReason(), recorder->savedNothing());
        return;
    }
    emit recordingSaved(params.recordFile);
}

void Device::endAfterGrace(EndReason reason, const QString &cause)
{
    const int run = connectionRun;
    QTimer::singleShot(endGraceMs, this, [this, run, reason, cause]() {
        if (run == connectionRun && !ending) {
            endForLoss(reason, cause);
        }
    });
}

void Device::endForLoss(EndReason reason, const QString &cause)
{
    if (ending || lossProbe) {
        return;
    }
    const int run = connectionRun;
    auto *probe = new AdbProcess(this);
    lossProbe = probe;
    auto decide = [this, run, probe, reason, cause]() {
        if (lossProbe != probe || run != connectionRun || ending) {
            return;
        }
        decideLoss(reason, cause);
    };
    connect(probe, &AdbProcess::adbProcessResult, this, [decide](AdbProcess::ADB_EXEC_RESULT result) {
        if (result != AdbProcess::ADB_STARTED) {
            decide();
        }
    });
    QTimer::singleShot(lossProbeMs, probe, decide);
    probe->execute(QString(), {"devices"});
}

void Device::decideLoss(EndReason reason, const QString &cause)
{
    AdbProcess *probe = lossProbe.data();
    const bool probeStartedServer = AdbServerWatch::textTellsServerStart(probe->errorOutput());
    const bool startSeenSinceConnected =
        serverStartsWhenConnected >= 0 && AdbServerWatch::instance().starts() > serverStartsWhenConnected;
    // The probe may be inside its own signal: it goes from the event loop.
    probe->blockSignals(true);
    probe->deleteLater();
    lossProbe = nullptr;
    if (probeStartedServer || startSeenSinceConnected) {
        end(EndAdbStopped, "adb stopped (restarted)");
    } else {
        end(reason, cause);
    }
}

void Device::onRecordingFailed(const QString &reason, bool nothingSaved)
{
    if (recordingFailureTold) {
        return;
    }
    recordingFailureTold = true;
    emit recordingChanged(false, params.recordFile);
    qCWarning(lcDevice).noquote() << QString("Recording stopped: %1 (%2)").arg(reason, params.recordFile);
    emit recordingFailed(params.recordFile, reason, nothingSaved);
    if (!params.showVideo) {
        // A connection without a window exists only to record.
        end(EndRecordingFailed, reason);
    }
}
