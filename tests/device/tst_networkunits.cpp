#include "common/connectiontest.h"
#include "common/picturewait.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/videoform.h"
#include "ui/mainwindow.h"
#include "video/qyuvopenglwidget.h"

#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopedPointer>

// Connections that only the real adb shows faults in: two network units on one host, and
// forward mode opened again and again. Runs against the simulated adb too.
class TestNetworkUnits : public ConnectionTest
{
    Q_OBJECT

private slots:
    void twoUnitsOnOneHostOpenAtOnce();
    void forwardModeOpensEveryTime();

private:
    QPushButton *viewButton(const QString &identifier) const;
    QSize pictureSize(Device *device, int timeoutMs = 15000);

    void closeConnections() override;
    QPointer<MainWindow> mainWindow;
};

QPushButton *TestNetworkUnits::viewButton(const QString &identifier) const
{
    for (QPushButton *button : mainWindow->findChildren<QPushButton *>(identifier)) {
        if (button->text() == "VIEW") {
            return button;
        }
    }
    return nullptr;
}

// The size of the first picture the device's window shows, or an invalid size.
QSize TestNetworkUnits::pictureSize(Device *device, int timeoutMs)
{
    if (!waitForPicture(device, timeoutMs)) {
        return QSize();
    }
    return device->window()->findChild<QYUVOpenGLWidget *>("videoWidget")->frameSize();
}

void TestNetworkUnits::closeConnections()
{
    delete mainWindow.data();
    ConnectionTest::closeConnections();
}

void TestNetworkUnits::twoUnitsOnOneHostOpenAtOnce()
{
    // The same host, two ports: only the whole HOST:PORT tells them apart.
    const QString first =
        sim->addNetworkUnit("127.0.0.5:5555", "First_Unit", {{"name", "First_Unit"}, {"width", 640}, {"height", 480}});
    const QString second = sim->addNetworkUnit("127.0.0.5:5556", "Second_Unit",
                                               {{"name", "Second_Unit"}, {"width", 800}, {"height", 600}});
    QCOMPARE(first.section(':', 0, 0), second.section(':', 0, 0));
    QVERIFY(first != second);

    mainWindow = new MainWindow;
    mainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    mainWindow->show();
    QTRY_VERIFY_WITH_TIMEOUT(viewButton(first) && viewButton(second), 5000);
    // Both rows show the bare address.
    for (const QString &serial : {first, second}) {
        auto *label = viewButton(serial)->parentWidget()->findChild<QLabel *>("deviceIdentifier");
        QCOMPARE(label->text(), "IP Address: " + serial.section(':', 0, 0));
    }

    QTest::mouseClick(viewButton(first), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow->devices().device(first), 5000);
    QCOMPARE(pictureSize(mainWindow->devices().device(first)), QSize(640, 480));
    QTest::mouseClick(viewButton(second), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow->devices().device(second), 5000);
    QCOMPARE(pictureSize(mainWindow->devices().device(second)), QSize(800, 600));

    // Both are open at once, each with its own unit's picture and name.
    Device *one = mainWindow->devices().device(first);
    Device *two = mainWindow->devices().device(second);
    QVERIFY(one && two);
    QCOMPARE(one->window()->windowTitle(), "First_Unit: " + first);
    QCOMPARE(two->window()->windowTitle(), "Second_Unit: " + second);
    QCOMPARE(one->window()->findChild<QYUVOpenGLWidget *>("videoWidget")->frameSize(), QSize(640, 480));
    QVERIFY(SimulatedAdb::processAlive(sim->glassesPid(first)));
    QVERIFY(SimulatedAdb::processAlive(sim->glassesPid(second)));
    mainWindow->devices().closeAllDevices();
}

// Each opening in forward mode shows the picture: the device-side server accepts the video
// connection first and the control connection second, whichever reaches it first.
// TESKRA_TEST_FORWARD_ORDER picks the glasses' forwardOrder (scripts/forward-openings
// counts the openings of every order this way); the glasses' default otherwise.
void TestNetworkUnits::forwardModeOpensEveryTime()
{
    QJsonObject glasses{{"name", "Demo_Unit"}, {"width", 640}, {"height", 480}};
    const QString order = qEnvironmentVariable("TESKRA_TEST_FORWARD_ORDER");
    if (!order.isEmpty()) {
        glasses.insert("forwardOrder", order);
    }
    const QString serial = sim->addUsbUnit("ABC123", "Demo_Unit", glasses);
    const int openings = 20;
    int shown = 0;
    QStringList failures;
    for (int i = 0; i < openings; ++i) {
        Device::DeviceParams params;
        params.serial = serial;
        params.maxSize = 640;
        params.preferReverse = false;
        QVERIFY(registry->connectDevice(params));
        QPointer<Device> device = registry->device(serial);
        if (pictureSize(device, 20000).isValid()) {
            ++shown;
        } else {
            failures << QString::number(i + 1);
        }
        registry->closeAllDevices();
        QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 5000);
        const qint64 pid = sim->glassesPid(serial);
        QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(pid), 5000);
    }
    qInfo("forward mode, order %s: %d of %d openings showed the picture", qUtf8Printable(order.isEmpty() ? "default" : order),
          shown, openings);
    QVERIFY2(shown == openings, qPrintable("no picture at opening " + failures.join(", ")));
}

TESKRA_TEST_MAIN(TestNetworkUnits)
#include "tst_networkunits.moc"
