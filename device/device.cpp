#include "device.h"

#include "app/config.h"
#include "control/controller.h"
#include "devicewindow/filehandler.h"
#include "devicewindow/videoform.h"
#include "video/avframeconvert.h"
#include "video/decoder.h"
#include "video/recorder.h"
#include "video/stream.h"
#include "video/videobuffer.h"
#include "video/videosocket.h"

#include <QDesktopServices>
#include <QImage>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

extern "C" {
#include <libavutil/imgutils.h>
}

Device::Device(DeviceParams deviceParams, QObject *parent)
    : QObject(parent)
    , params(deviceParams)
{
    qRegisterMetaType<Device::DeviceParams>("Device::DeviceParams");
    if (!params.showVideo && params.recordFile.trimmed().isEmpty()) {
        qCritical("not display must be recorded");
        deleteLater();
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
            deleteLater();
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
        connect(videoForm, &QObject::destroyed, this, &QObject::deleteLater);
    }
    connect(server, &Server::serverStartResult, this, [this](bool success) {
        if (success) {
            server->beginConnect();
        } else {
            deleteLater();
        }
    });
    connect(server, &Server::connectToResult, this, &Device::onConnectToResult);
    connect(server, &Server::onServerStop, this, [this]() {
        progressDialog->hide();
        deleteLater();
    });
    connect(stream, &Stream::onStreamStop, this, &QObject::deleteLater);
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
    start.crop = "-";
    start.control = params.control;
    start.showTouches = params.showTouches;
    start.preferReverse = params.preferReverse;
    start.lockedVideoOrientation = -1;
    server->start(start);
}

Device::~Device()
{
    if (server) {
        server->stop();
    }
    if (stream) {
        stream->stopStreaming();
    }
    // The stream thread has ended and finished the file.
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
    if (!restarting) {
        emit deviceDisconnect(params.serial);
    }
    if (progressDialog) {
        progressDialog->hide();
        delete progressDialog;
        progressDialog = nullptr;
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
    if (success) {
        if (videoForm) {
            progressDialog->hide();
            videoForm->show();
            videoForm->setWindowTitle(deviceName + ": " + params.serial);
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
        progressDialog->hide();
        QMessageBox box;
        box.setText("There was an issue starting the stream. This device may not be supported.");
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
    }
}

void Device::onFrame()
{
    if (!videoBuffer) {
        return;
    }
    videoBuffer->lock();
    AVFrame *frame = videoBuffer->consumeRenderedFrame();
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
    // The scaler's vector code may write past the last line: one spare line keeps its
    // writes inside the image.
    const QSize pictureSize(frame->width, frame->height);
    QImage image(frame->width, frame->height + 1, QImage::Format_RGB32);
    AVFrame *rgbFrame = av_frame_alloc();
    if (!rgbFrame) {
        videoBuffer->unlock();
        return false;
    }
    av_image_fill_arrays(rgbFrame->data, rgbFrame->linesize, image.bits(), AV_PIX_FMT_BGRA,
                         frame->width, frame->height, 4);
    AVFrameConvert convert;
    convert.setSrcFrameInfo(frame->width, frame->height, AV_PIX_FMT_YUV420P);
    convert.setDstFrameInfo(frame->width, frame->height, AV_PIX_FMT_BGRA);
    bool converted = convert.init();
    if (converted) {
        converted = convert.convert(frame, rgbFrame);
    }
    convert.deInit();
    av_frame_free(&rgbFrame);
    videoBuffer->unlock();
    if (!converted) {
        return false;
    }
    image = image.copy(QRect(QPoint(0, 0), pictureSize));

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
    delete this;
}

void Device::onRecordVideo()
{
    restarting = true;
    emit onDeviceDisconnectToRestart(params, true);
    delete this;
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
    qWarning().noquote() << QString("Recording stopped: %1 (%2)").arg(reason, params.recordFile);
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
        deleteLater();
    }
}
