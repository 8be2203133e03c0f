#include "devicewindow/devicesession.h"

#include "app/displaytext.h"
#include "control/controller.h"
#include "device/devicemanage.h"
#include "devicewindow/connectionfeedback.h"
#include "devicewindow/devicewindowlog.h"
#include "devicewindow/filehandler.h"
#include "devicewindow/inputforwarder.h"
#include "devicewindow/sessiondirectory.h"
#include "devicewindow/videoform.h"

void DeviceSession::install()
{
    DeviceManage::setSessionFactory([](Device *device) { new DeviceSession(device); });
}

DeviceSession *DeviceSession::of(const Device *device)
{
    return device ? device->findChild<DeviceSession *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

VideoForm *DeviceSession::windowOf(const Device *device)
{
    DeviceSession *session = of(device);
    return session ? session->window() : nullptr;
}

DeviceSession::DeviceSession(Device *connection)
    : QObject(connection)
    , device(connection)
{
    if (!device->willConnect()) {
        return; // it ends at once, with nothing to show
    }
    const Device::DeviceParams params = device->deviceParams();
    if (params.showVideo) {
        fileHandler = new FileHandler(this);
        form = new VideoForm(device, nullptr);
        form->setFileHandler(fileHandler);
        watchWindow();
        // The connection has built its first run already; later runs tell their parts.
        setController(device->controller());
        form->setVideoSource(device->videoBuffer(), device->videoDecoder());
        const bool recording = !params.recordFile.trimmed().isEmpty();
        if (recording) {
            form->setRecordPath(params.recordFile);
        }
        form->setRecording(recording);
        if (recording) {
            recordingClock.start();
        }
    }
    feedback = new ConnectionFeedback(device->unitName(), this);
    // A connection that cannot finish connecting would otherwise stay with no way to end it:
    // Cancel (or closing the dialog) ends the connection.
    connect(feedback, &ConnectionFeedback::cancelled, device, &Device::cancelConnecting);
    feedback->showConnecting();

    connect(device, &Device::connected, this, &DeviceSession::onConnected);
    connect(device, &Device::controllerChanged, this, &DeviceSession::setController);
    connect(device, &Device::recordingChanged, this, &DeviceSession::onRecordingChanged);
    connect(device, &Device::connectionEnded, this,
            [this](const QString &, Device::EndReason reason, const QString &cause) { onEnded(reason, cause); });
    connect(device, &Device::raiseRequested, this, &DeviceSession::raise);
    connect(device, &Device::restarting, this, [this]() {
        if (form) {
            form->keepWindowForNextPicture();
        }
        feedback->showConnecting();
    });
    // The window's view takes the pictures straight from the run's buffer.
    connect(device, &Device::videoSourceChanged, this, [this](VideoBuffer *buffer, Decoder *decoder) {
        if (form) {
            form->setVideoSource(buffer, decoder);
        }
    });
    // The boxes of this unit are its window's: modal to it at most, so that the other units'
    // windows go on working. Without an event loop of their own: the connection may end (and
    // this session go) while one is up. A request of the wall's is told by the wall (quiet).
    connect(device, &Device::screenshotSaved, this, [this](const QString &path) {
        if (!quiet) {
            ConnectionFeedback::showSaved("Screenshot", path, form);
        }
    });
    connect(device, &Device::screenshotFailed, this, [this](const QString &path) {
        if (quiet) {
            return;
        }
        ConnectionFeedback::showFailure(
            "Teskra View could not save the screenshot. Please make sure you have permission to "
            "access the screenshot's save location designated in Teskra View's preferences.\n"
            "File: " +
                path,
            "Save Error", form);
    });
    // A recording is also saved as its window closes: the box has no window, so that it stays.
    connect(device, &Device::recordingSaved, this, [this](const QString &path) {
        if (!quiet) {
            ConnectionFeedback::showSaved("Recording", path);
        }
    });
    connect(device, &Device::recordingFailed, this,
            [this](const QString &path, const QString &reason, bool nothingSaved) {
                if (quiet || recordingFromWall) {
                    return;
                }
                // Not modal: mirroring goes on behind it, and the connection may end while it is up.
                const QString where =
                    nothingSaved ? QString("Nothing was saved to %1.").arg(path) : QString("File: %1").arg(path);
                ConnectionFeedback::showFailure(
                    QString("Recording of %1 stopped: %2\n%3").arg(device->unitName(), reason, where));
            });
    if (form) {
        SessionDirectory::instance()->add(device);
    }
}

// The window goes last: the connection's own teardown (its unit side, the stream thread,
// the frame buffer) has run in ~Device before its children go.
DeviceSession::~DeviceSession()
{
    if (form) {
        disconnect(form, nullptr, this, nullptr);
        disconnect(form, nullptr, device, nullptr);
        form->close();
        delete form.data();
    }
}

VideoForm *DeviceSession::window() const
{
    return form.data();
}

QProgressDialog *DeviceSession::connectingDialog() const
{
    return feedback ? feedback->connectingDialog() : nullptr;
}

// What lives as long as the window: its requests, and its end.
void DeviceSession::watchWindow()
{
    connect(form, &VideoForm::takeScreenshot, device, &Device::onScreenshot);
    connect(form, &VideoForm::closeServer, device, &Device::onCloseServer);
    connect(form, &VideoForm::recordVideo, device, &Device::onRecordVideo);
    connect(form, &VideoForm::stopRecord, device, &Device::stopRecord);
    // The window's own button: its recording is told by the session's boxes again.
    connect(form, &VideoForm::recordVideo, this, [this]() {
        recordingFromWall = false;
        recordingClock.start();
    });
    connect(form, &VideoForm::stopRecord, this, [this]() { recordingClock.invalidate(); });
    connect(form, &QObject::destroyed, this, [this]() {
        // Emitted from the window's base destructor: it is no VideoForm any more.
        form.clear();
        device->end(Device::EndWindowClosed);
    });
}

void DeviceSession::setController(Controller *controller)
{
    if (!form) {
        return;
    }
    if (controller) {
        connect(controller, &Controller::grabCursor, form->inputForwarder(), &InputForwarder::setCursorConfined);
    }
    form->setController(controller);
}

void DeviceSession::onConnected(const QString &deviceName, const QSize &size)
{
    feedback->hideConnecting();
    if (form) {
        form->show();
        form->setWindowTitle(DisplayText::windowTitle(deviceName + ": " + device->deviceParams().serial));
        form->updateShowSize(size);
        qCDebug(lcDeviceWindow) << "Window for the unit's screen" << size << "is" << form->size();
    }
}

void DeviceSession::onRecordingChanged(bool on, const QString &path)
{
    if (!form) {
        return;
    }
    if (on) {
        form->setRecordPath(path);
    }
    // The window shows a recording it started itself already: its clock keeps running.
    if (form->isRecording() != on) {
        form->setRecording(on);
    }
    if (!on) {
        recordingClock.invalidate();
    } else if (!recordingClock.isValid()) {
        recordingClock.start();
    }
}

qint64 DeviceSession::recordingMs() const
{
    return form && form->isRecording() && recordingClock.isValid() ? recordingClock.elapsed() : -1;
}

bool DeviceSession::takeScreenshotQuietly()
{
    const bool wasQuiet = quiet;
    quiet = true;
    const bool saved = device->onScreenshot();
    quiet = wasQuiet;
    return saved;
}

void DeviceSession::startRecordingQuietly()
{
    if (!form || form->isRecording()) {
        return;
    }
    // As the window's button does: the window shows it at once, the connection follows.
    form->setRecording(true);
    recordingFromWall = true;
    recordingClock.start();
    device->onRecordVideo();
}

void DeviceSession::stopRecordingQuietly()
{
    if (!form || !form->isRecording()) {
        return;
    }
    form->setRecording(false);
    recordingClock.invalidate();
    const bool wasQuiet = quiet;
    quiet = true;
    device->stopRecord();
    quiet = wasQuiet;
}

void DeviceSession::onEnded(Device::EndReason reason, const QString &cause)
{
    if (feedback) {
        feedback->hideConnecting();
    }
    if (form) {
        form->close(); // deletes itself later
    }
    const QString message = device->failureMessage(reason, cause);
    if (!message.isEmpty() && !device->isEndExpected()) {
        // The window has closed: the box stands on its own and blocks no other unit's.
        ConnectionFeedback::showFailure(message);
    }
}

void DeviceSession::raise()
{
    if (form && form->isVisible()) {
        if (form->isMinimized()) {
            form->showNormal();
        }
        form->raise();
        form->activateWindow();
    } else if (feedback) {
        feedback->raiseConnecting();
    }
}
