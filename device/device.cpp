#include "device.h"

#include "app/config.h"
#include "control/controller.h"
#include "device/devicelog.h"
#include "devicewindow/filehandler.h"
#include "devicewindow/videoform.h"
#include "video/avframeconvert.h"
#include "video/decoder.h"
#include "video/ffmpegdeleters.h"
#include "video/recorder.h"
#include "video/stream.h"
#include "video/videobuffer.h"
#include "video/videosocket.h"

#include <QDesktopServices>
#include <QImage>
#include <QMetaEnum>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrl>


Device::Device(DeviceParams deviceParams, QObject *parent)
    : QObject(parent)
    , params(deviceParams)
{
    qRegisterMetaType<Device::DeviceParams>("Device::DeviceParams");
    giveUpTimer.setSingleShot(true);
    if (!params.showVideo && params.recordFile.trimmed().isEmpty()) {
        qCCritical(lcDevice, "not display must be recorded");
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

    progressDialog = new QProgressDialog();
    auto *bar = new QProgressBar(progressDialog);
    bar->setTextVisible(false);
    bar->setMaximum(0);
    progressDialog->setBar(bar);
    progressDialog->setLabelText("Connecting to stream...");
    progressDialog->setCancelButton(nullptr);
    progressDialog->setMinimumDuration(0);
    progressDialog->setRange(0, 0);
    // A connection that cannot finish connecting would otherwise stay with no way to end it:
    // closing its progress dialog ends the connection.
    connect(progressDialog, &QProgressDialog::canceled, this, [this]() {
        if (!videoForm || !videoForm->isVisible()) {
            end(EndClosedByUser);
        }
    });
    progressDialog->show();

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
    connect(server, &Server::onServerStop, this, [this]() { end(EndServerStopped, "the unit's server ended"); });
    connect(stream, &Stream::onStreamStop, this, [this]() { end(EndStreamEnded, "the video connection ended"); });
    connect(&giveUpTimer, &QTimer::timeout, this, [this]() {
        const QString cause = server ? server->failureText() : QString();
        showFailure("Teskra View", QString("Could not connect to %1: %2.").arg(unitName(), cause));
        end(EndConnectTimedOut, cause);
    });
    if (recorder) {
        // Emitted on the stream or the recorder thread.
        connect(recorder, &Recorder::recordingFailed, this, &Device::onRecordingFailed, Qt::QueuedConnection);
    }
    if (decoder) {
        connect(decoder, &Decoder::onNewFrame, this, &Device::onFrame, Qt::QueuedConnection);
    }
}

void Device::startServer()
{
    Server::StartParams start;
    start.serial = params.serial;
    start.tunnelPort = params.tunnelPort;
    start.maxSize = params.maxSize;
    start.bitRate = params.bitRate;
    start.maxFps = params.maxFps;
    start.preferReverse = params.preferReverse;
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
    qCInfo(lcDevice).noquote() << "Connection to" << params.serial << "ends:"
                      << QMetaEnum::fromType<EndReason>().valueToKey(reason) << cause;
    if (progressDialog) {
        progressDialog->hide();
    }
    stopConnection();
    if (videoForm) {
        videoForm->close(); // deletes itself later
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
    if (progressDialog) {
        progressDialog->hide();
        delete progressDialog;
        progressDialog = nullptr;
    }
}

QString Device::unitName() const
{
    const QString label = params.deviceLabel.trimmed();
    return label.isEmpty() || label == params.serial ? params.serial : label + " (" + params.serial + ")";
}

void Device::showFailure(const QString &title, const QString &text)
{
    // Not exec(): no nested event loop inside a slot of the connection.
    auto *box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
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
        if (videoForm) {
            progressDialog->hide();
            videoForm->show();
            videoForm->setWindowTitle(deviceName + ": " + params.serial);
            qCDebug(lcDevice) << "VideoForm before updates: " << videoForm->size();
            qCDebug(lcDevice) << "VideoForm before after: " << size;
            qCDebug(lcDevice) << "Size to set to" << size;
            videoForm->updateShowSize(size);
            qCDebug(lcDevice) << "After Ratio:" << videoForm->size();
        }
        frameSize = size;
        if (recorder) {
            recorder->setFrameSize(size);
        }
        stream->setVideoSocket(server->videoSocket());
        stream->startStreaming();
        if (controller) {
            controller->attachSocket(server->controlSocket());
            if (params.screenOffOnStart) {
                controller->setDisplayPower(0);
            }
        }
        return;
    }
    if (reason == Server::SCF_RETRIES_EXHAUSTED) {
        showFailure("", "There was an issue starting the stream. This device may not be supported.");
        end(EndRetriesExhausted, server->failureText());
    } else if (reason == Server::SCF_ACCEPT_TIMEOUT) {
        // Late connections are still accepted, but not for ever.
        giveUpTimer.start(connectGiveUpMs);
    }
}

void Device::onFrame()
{
    if (!videoBuffer || ending) {
        return;
    }
    QSize size;
    {
        // Only the upload holds the buffer; the window's layout for a new size waits until
        // the lock is released, so that the decoder never waits for it.
        VideoBuffer::Locker locker(*videoBuffer);
        AVFrame *frame = videoBuffer->consumeRenderedFrame();
        videoBuffer->countShown();
        if (videoForm) {
            videoForm->uploadPicture(frame);
        }
        size = QSize(frame->width, frame->height);
        lastFrame = frame;
    }
    if (videoForm) {
        videoForm->updateShowSize(size);
    }
}

bool Device::onScreenshot()
{
    if (!lastFrame || !videoBuffer) {
        return false;
    }
    QImage image;
    {
        VideoBuffer::Locker locker(*videoBuffer);
        const AVFrame *frame = videoBuffer->consumeRenderedFrame();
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
        image = QImage(rgbFrame->data[0], rgbFrame->width, rgbFrame->height, rgbFrame->linesize[0],
                       QImage::Format_RGB32)
                    .copy();
    }
    if (image.isNull()) {
        return false;
    }

    const QString path = Config::instance().captureFilePath(false);
    if (image.save(path)) {
        QMessageBox box;
        box.setWindowTitle("Teskra View");
        box.setText("Screenshot saved to: " + path);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Open);
        box.setDefaultButton(QMessageBox::Ok);
        if (box.exec() == QMessageBox::Open) {
            QDesktopServices::openUrl(QUrl("file:///" + path));
        }
        return true;
    }
    QMessageBox box;
    box.setWindowTitle("Save Error");
    box.setText("Teskra View could not save the screenshot. Please make sure you have permission to access the "
                "screenshot's save location designated in Teskra View's preferences.");
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    return false;
}

void Device::onCloseServer()
{
    end(EndClosedByUser);
}

void Device::onRecordVideo()
{
    // The old connection's unit side is gone before the registry opens the new one.
    restarting = true;
    end(EndRestarting);
}

void Device::stopRecord()
{
    if (!recorder) {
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
    auto *box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Teskra View");
    box->setTextFormat(Qt::PlainText);
    box->setText("Recording saved to: " + params.recordFile);
    box->setStandardButtons(QMessageBox::Ok | QMessageBox::Open);
    box->setDefaultButton(QMessageBox::Ok);
    const QString file = params.recordFile;
    connect(box, &QMessageBox::finished, box, [box, file]() {
        if (box->clickedButton() == box->button(QMessageBox::Open)) {
            QDesktopServices::openUrl(QUrl("file:///" + file));
        }
    });
    box->open();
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
    qCWarning(lcDevice).noquote() << QString("Recording stopped: %1 (%2)").arg(reason, params.recordFile);
    // Not modal and with no event loop of its own: mirroring goes on behind it, and the
    // connection may end while it is up.
    auto *box = new QMessageBox(QMessageBox::Warning, "Teskra View",
                                "Recording stopped: " + reason + "\nFile: " + params.recordFile, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setModal(false);
    box->show();
    if (!videoForm) {
        // A connection without a window exists only to record.
        end(EndRecordingFailed, reason);
    }
}
