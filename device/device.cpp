#include "device.h"

#include "device/devicemanage.h"

#include "app/config.h"
#include "app/displaytext.h"
#include "control/controller.h"
#include "devicewindow/connectionfeedback.h"
#include "devicewindow/filehandler.h"
#include "devicewindow/videoform.h"
#include "video/avframeconvert.h"
#include "video/decoder.h"
#include "video/recorder.h"
#include "video/stream.h"
#include "video/videobuffer.h"
#include "video/videosocket.h"

#include <QImage>
#include <QMetaEnum>
#include <QProgressDialog>
#include <QTimer>


Device::Device(DeviceParams deviceParams, QObject *parent)
    : QObject(parent)
    , params(deviceParams)
{
    qRegisterMetaType<Device::DeviceParams>("Device::DeviceParams");
    giveUpTimer.setSingleShot(true);
    if (!params.showVideo && params.recordFile.trimmed().isEmpty()) {
        qCritical("not display must be recorded");
        // Queued, so that the registry that creates it hears of the end.
        QMetaObject::invokeMethod(this, [this]() { end(EndNothingToShow); }, Qt::QueuedConnection);
        return;
    }

    if (params.showVideo) {
        videoBuffer = new VideoBuffer();
        videoBuffer->init(params.renderEveryFrame);
        decoder = new Decoder(videoBuffer, this);
        fileHandler = new FileHandler(this);
        controller = new Controller(params.keyMapText, this);
        videoForm = new VideoForm(this, nullptr);
        videoForm->setController(controller);
        videoForm->setFileHandler(fileHandler);
    }

    feedback = new ConnectionFeedback(unitName(), this);
    // A connection that cannot finish connecting would otherwise stay with no way to end it:
    // Cancel (or closing the dialog) ends the connection.
    connect(feedback, &ConnectionFeedback::cancelled, this, [this]() {
        if (!videoForm || !videoForm->isVisible()) {
            end(EndClosedByUser);
        }
    });
    feedback->showConnecting();

    stream = new Stream(this);
    if (decoder) {
        stream->setDecoder(decoder);
    }
    server = new Server(this);
    if (!params.recordFile.trimmed().isEmpty()) {
        recorder = new Recorder(params.recordFile, nullptr);
        if (videoForm) {
            videoForm->setRecordPath(params.recordFile);
        }
        stream->setRecorder(recorder);
        if (videoForm) {
            videoForm->setRecording(true);
        }
    } else if (videoForm) {
        videoForm->setRecording(false);
    }
    connectSignals();
    QTimer::singleShot(0, this, &Device::startServer);
}

void Device::connectSignals()
{
    if (controller && videoForm) {
        connect(controller, &Controller::grabCursor, videoForm, &VideoForm::onGrabCursor);
        connect(videoForm, &VideoForm::takeScreenshot, this, &Device::onScreenshot);
        connect(videoForm, &VideoForm::closeServer, this, &Device::onCloseServer);
        connect(videoForm, &VideoForm::recordVideo, this, &Device::onRecordVideo);
        connect(videoForm, &VideoForm::stopRecord, this, &Device::stopRecord);
    }
    if (videoForm) {
        connect(videoForm, &QObject::destroyed, this, [this]() { end(EndWindowClosed); });
    }
    connect(server, &Server::serverStartResult, this, [this](bool success) {
        if (success) {
            server->beginConnect();
        } else {
            end(EndStartFailed, server->failureText());
        }
    });
    connect(server, &Server::connectToResult, this, &Device::onConnectToResult);
    connect(server, &Server::onServerStop, this, [this]() { end(EndServerStopped, server->failureText()); });
    connect(stream, &Stream::onStreamStop, this,
            [this]() { end(EndStreamEnded, "The video stream from the glasses ended"); });
    connect(&giveUpTimer, &QTimer::timeout, this,
            [this]() { end(EndConnectTimedOut, server ? server->failureText() : QString()); });
    if (recorder) {
        watchRecorder(recorder);
    }
    if (decoder) {
        connect(decoder, &Decoder::onNewFrame, this, &Device::onFrame, Qt::QueuedConnection);
    }
}

void Device::watchRecorder(Recorder *watched)
{
    // Emitted on the stream or the recorder thread; only the recording under way is told.
    connect(
        watched, &Recorder::recordingFailed, this,
        [this, watched](const QString &reason) {
            if (watched == recorder) {
                onRecordingFailed(reason);
            }
        },
        Qt::QueuedConnection);
}

void Device::startServer()
{
    Server::StartParams start;
    start.serial = params.serial;
    start.tunnelPort = params.tunnelPort;
    start.maxSize = params.maxSize;
    start.bitRate = params.bitRate;
    start.maxFps = params.maxFps;
    start.crop = "-";
    start.control = params.control;
    start.showTouches = params.showTouches;
    start.preferReverse = params.preferReverse;
    start.lockedVideoOrientation = -1;
    server->start(start);
}

// The unit side goes first and at once, in this order: the server closes the sockets,
// which releases the stream thread's blocking read; then the stream thread is waited for,
// so that nothing reads a socket, feeds the recorder or writes the frame buffer any more.
void Device::stopConnection()
{
    if (server) {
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
    qInfo().noquote() << "Connection to" << params.serial << "ends:"
                      << QMetaEnum::fromType<EndReason>().valueToKey(reason) << cause;
    if (feedback) {
        feedback->hideConnecting();
    }
    stopConnection();
    if (videoForm) {
        videoForm->close(); // deletes itself later
    }
    const QString message = failureMessage(reason, cause);
    if (!message.isEmpty() && !endExpected) {
        ConnectionFeedback::showFailure(message);
    }
    emit connectionEnded(params.serial, reason, cause);
    if (restarting) {
        emit onDeviceDisconnectToRestart(params, true);
    } else {
        registryTold = true;
        emit deviceDisconnect(params.serial);
    }
    deleteLater();
}

// Teardown, in this order: the connection to the unit (above: server, then the stream
// thread), so that no other thread touches what follows; the recorder, which finishes its
// file; the frame buffer, which the stream thread wrote and the window read; the window;
// then the registry, if end() has not told it yet (a Device deleted by its parent).
Device::~Device()
{
    stopConnection();
    delete recorder;
    recorder = nullptr;
    qDeleteAll(finishedRecorders);
    finishedRecorders.clear();
    if (videoBuffer) {
        videoBuffer->deInit();
        delete videoBuffer;
        videoBuffer = nullptr;
    }
    if (videoForm) {
        videoForm->close();
        delete videoForm.data();
    }
    if (!restarting && !registryTold) {
        emit deviceDisconnect(params.serial);
    }
}

VideoStats Device::videoStats() const
{
    return videoBuffer ? videoBuffer->stats() : VideoStats();
}

QString Device::unitName() const
{
    const QString label = params.deviceLabel.trimmed();
    return label.isEmpty() || label == params.serial ? params.serial : label + " (" + params.serial + ")";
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

QProgressDialog *Device::connectingDialog() const
{
    return feedback ? feedback->connectingDialog() : nullptr;
}

void Device::raiseWindow()
{
    if (videoForm && videoForm->isVisible()) {
        if (videoForm->isMinimized()) {
            videoForm->showNormal();
        }
        videoForm->raise();
        videoForm->activateWindow();
    } else if (feedback) {
        feedback->raiseConnecting();
    }
}

VideoForm *Device::window() const
{
    return videoForm.data();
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
        feedback->hideConnecting();
        if (videoForm) {
            videoForm->show();
            videoForm->setWindowTitle(DisplayText::windowTitle(deviceName + ": " + params.serial));
            qDebug() << "VideoForm before updates: " << videoForm->size();
            qDebug() << "VideoForm before after: " << size;
            qDebug() << "Size to set to" << size;
            videoForm->updateShowSize(size);
            qDebug() << "After Ratio:" << videoForm->size();
        }
        frameSize = size;
        if (recorder) {
            recorder->setFrameSize(size);
        }
        stream->setVideoSocket(server->videoSocket());
        stream->startStreaming();
        // View only: the controller never gets the socket, so no input is ever written.
        if (controller && params.control) {
            controller->attachSocket(server->controlSocket());
            if (params.screenOffOnStart) {
                controller->setDisplayPower(0);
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

void Device::onFrame()
{
    if (!videoBuffer || ending) {
        return;
    }
    videoBuffer->lock();
    AVFrame *frame = videoBuffer->consumeRenderedFrame();
    videoBuffer->countShown();
    if (videoForm) {
        videoForm->updateRender(frame);
    }
    lastFrame = frame;
    videoBuffer->unlock();
}

bool Device::onScreenshot()
{
    if (!lastFrame || !videoBuffer) {
        return false;
    }
    videoBuffer->lock();
    const AVFrame *frame = videoBuffer->consumeRenderedFrame();
    // The scaler writes whole SIMD blocks, past the end of a row that is not a multiple of
    // them: convert into a frame that FFmpeg allocates with padding, then copy the pixels.
    AVFrame *rgbFrame = av_frame_alloc();
    bool converted = false;
    if (rgbFrame) {
        rgbFrame->format = AV_PIX_FMT_BGRA;
        rgbFrame->width = frame->width;
        rgbFrame->height = frame->height;
        converted = av_frame_get_buffer(rgbFrame, 64) == 0;
    }
    QImage image;
    if (converted) {
        AVFrameConvert convert;
        convert.setSrcFrameInfo(frame->width, frame->height, AV_PIX_FMT_YUV420P);
        convert.setDstFrameInfo(frame->width, frame->height, AV_PIX_FMT_BGRA);
        converted = convert.init() && convert.convert(frame, rgbFrame);
        convert.deInit();
    }
    if (converted) {
        image = QImage(rgbFrame->data[0], rgbFrame->width, rgbFrame->height, rgbFrame->linesize[0],
                       QImage::Format_RGB32)
                    .copy();
    }
    av_frame_free(&rgbFrame);
    videoBuffer->unlock();
    if (!converted || image.isNull()) {
        return false;
    }

    const QString path = Config::instance().captureFilePath(false, params.deviceLabel);
    if (image.save(path)) {
        ConnectionFeedback::showSaved("Screenshot", path);
        return true;
    }
    ConnectionFeedback::showFailure("Teskra View could not save the screenshot. Please make sure you have permission to "
                                    "access the screenshot's save location designated in Teskra View's preferences.\n"
                                    "File: " + path,
                                    "Save Error");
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
            recorder->stopRecorder();
            if (recorder->isRunning()) {
                recorder->wait();
            }
            recorder->close();
        }
        finishedRecorders << recorder;
        recorder = nullptr;
    }
    params.recordFile = Config::instance().captureFilePath(true);
    recordingFailureTold = false;
    recorder = new Recorder(params.recordFile, nullptr);
    recorder->setFrameSize(frameSize);
    watchRecorder(recorder);
    if (videoForm) {
        videoForm->setRecordPath(params.recordFile);
    }
    stream->startRecording(recorder);
}

void Device::restartWith(const Device::DeviceParams &newParams)
{
    QTimer::singleShot(0, this, [this, newParams]() {
        restarting = true;
        emit onDeviceDisconnectToRestart(newParams, false);
        delete this;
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
    // rather than going on after the user was told it is saved.
    recorder->stopRecorder();
    if (recorder->isRunning()) {
        recorder->wait();
    }
    // The trailer is written before the user hears that the file is saved.
    recorder->close();
    // The recorder stays with the stream, which goes on mirroring; it drops what it gets now.
    if (recorder->hasFailed()) {
        onRecordingFailed(recorder->failureReason());
        return;
    }
    // Modal, but without an event loop of its own: the connection may end (and this Device
    // go) while the box is up.
    ConnectionFeedback::showSaved("Recording", params.recordFile);
}

void Device::onRecordingFailed(const QString &reason)
{
    if (recordingFailureTold) {
        return;
    }
    recordingFailureTold = true;
    if (videoForm) {
        videoForm->setRecording(false);
    }
    qWarning().noquote() << QString("Recording stopped: %1 (%2)").arg(reason, params.recordFile);
    // Not modal and with no event loop of its own: mirroring goes on behind it, and the
    // connection may end while it is up.
    ConnectionFeedback::showFailure(
        QString("Recording of %1 stopped: %2\nFile: %3").arg(unitName(), reason, params.recordFile), "Teskra View",
        false);
    if (!videoForm) {
        // A connection without a window exists only to record.
        end(EndRecordingFailed, reason);
    }
}
