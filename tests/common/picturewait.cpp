/*
 * Waits until a device's window is as a test wants it, and says in words what was seen when it is
 * not. waitForWindow() polls the window and runs the event loop between looks, so the connection
 * can progress, end or be deleted meanwhile. A signal handler notes the end of the connection, and
 * the helpers turn window state or end reason into the text of the result.
 */
#include "common/picturewait.h"

#include "device/device.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "video/qyuvopenglwidget.h"

#include <QElapsedTimer>
#include <QMetaEnum>
#include <QtTest>

namespace {

QYUVOpenGLWidget *videoOf(const VideoForm *form)
{
    return form ? form->findChild<QYUVOpenGLWidget *>("videoWidget") : nullptr;
}

bool isAsWanted(const VideoForm *form, const WindowWanted &wanted)
{
    if (!form || !form->isVisible()) {
        return false;
    }
    if (!wanted.picture) {
        return true;
    }
    // showsPicture() must come first: it establishes that the video widget exists before its size
    // is read. An invalid wanted size accepts any picture.
    return showsPicture(form) && (!wanted.size.isValid() || videoOf(form)->frameSize() == wanted.size);
}

QString sizeInWords(const QSize &size)
{
    return QString("%1x%2").arg(size.width()).arg(size.height());
}

// What the window shows while it is not yet as wanted.
QString windowInWords(const VideoForm *form, const WindowWanted &wanted)
{
    if (!form) {
        return "no window is open";
    }
    if (!form->isVisible()) {
        return "the window is hidden";
    }
    const QYUVOpenGLWidget *video = videoOf(form);
    if (!video || !video->isVisible() || !video->frameSize().isValid()) {
        return "the window shows no picture";
    }
    // Reached only with a valid wanted size, since without one a visible picture would already
    // have been accepted.
    return QString("the window shows a %1 picture, not %2")
        .arg(sizeInWords(video->frameSize()), sizeInWords(wanted.size));
}

QString endInWords(Device::EndReason reason, const QString &cause)
{
    // valueToKey() returns null for a value the enum does not have, hence the fallback text.
    const char *name = QMetaEnum::fromType<Device::EndReason>().valueToKey(reason);
    QString text = QString("ended: %1").arg(name ? name : "an unknown reason");
    return cause.isEmpty() ? text : text + ": " + cause;
}

} // namespace

bool showsPicture(const VideoForm *form)
{
    const QYUVOpenGLWidget *video = videoOf(form);
    return form && form->isVisible() && video && video->isVisible() && video->frameSize().isValid();
}

PictureWait waitForWindow(Device *device, const WindowWanted &wanted)
{
    PictureWait result;
    if (!device) {
        result.seen = "no connection to wait for";
        return result;
    }
    // Becomes null if the device is deleted while the event loop runs, which ends the loop below.
    QPointer<Device> guard = device;
    // Read before connecting, because a connection that has already ended would not send its
    // signal again.
    Device::EndReason reason = device->endReason();
    QString cause = device->endCause();
    // The receiver ends the hand-off with this function, before `reason` and `cause` go.
    QObject receiver;
    QObject::connect(device, &Device::connectionEnded, &receiver,
                     [&](const QString &, Device::EndReason endedFor, const QString &endedBecause) {
                         reason = endedFor;
                         cause = endedBecause;
                     });
    QElapsedTimer timer;
    timer.start();
    QString lastSeen = "no window is open";
    while (guard && reason == Device::EndNone && timer.elapsed() < wanted.timeoutMs) {
        VideoForm *form = DeviceSession::windowOf(guard);
        if (isAsWanted(form, wanted)) {
            QPointer<VideoForm> window = form;
            if (wanted.settleMs > 0) {
                QTest::qWait(wanted.settleMs);
            }
            if (wanted.activate && window) {
                window->activateWindow();
                if (!QTest::qWaitForWindowExposed(window)) {
                    result.seen = "the window was not exposed";
                    return result;
                }
            }
            // Settling and activation run the event loop, so the window or connection may be gone
            // by now and is checked again.
            if (!window || reason != Device::EndNone) {
                lastSeen = "the window went while it settled";
                break;
            }
            result.shown = true;
            result.seen = "shown";
            result.window = window;
            return result;
        }
        lastSeen = windowInWords(form, wanted);
        QTest::qWait(20);
    }
    // The reason is asked for first: a connection that told its end may also have been deleted,
    // and the reason says more.
    if (reason != Device::EndNone) {
        result.seen = endInWords(reason, cause);
    } else if (!guard) {
        result.seen = "the connection went without telling its end";
    } else {
        // The limit is told in seconds with its fraction: 1500 ms reads as 1.5 s. Time spent
        // settling may run past it, as the loop checks it only before each look.
        result.seen = QString("no %1 within %2 s: %3")
                          .arg(wanted.picture ? "picture" : "window")
                          .arg(wanted.timeoutMs / 1000.0)
                          .arg(lastSeen);
    }
    return result;
}

PictureWait waitForPicture(Device *device, int timeoutMs, int settleMs)
{
    WindowWanted wanted;
    wanted.timeoutMs = timeoutMs;
    wanted.settleMs = settleMs;
    return waitForWindow(device, wanted);
}
