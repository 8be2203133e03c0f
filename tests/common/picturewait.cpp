#include "common/picturewait.h"

#include "device/device.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "video/qyuvopenglwidget.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QtTest>

bool showsPicture(const VideoForm *form)
{
    const auto *video = form ? form->findChild<QYUVOpenGLWidget *>("videoWidget") : nullptr;
    return form && form->isVisible() && video && video->isVisible() && video->frameSize().isValid();
}

bool waitForPicture(Device *device, int timeoutMs, int settleMs)
{
    QPointer<Device> guard = device;
    QElapsedTimer timer;
    timer.start();
    while (guard && timer.elapsed() < timeoutMs) {
        if (showsPicture(DeviceSession::windowOf(guard))) {
            if (settleMs > 0) {
                QTest::qWait(settleMs);
            }
            return guard;
        }
        QTest::qWait(20);
    }
    return false;
}
