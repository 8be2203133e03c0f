#ifndef CONNECTIONTEST_H
#define CONNECTIONTEST_H

#include "common/picturewait.h"
#include "common/simulatedadb.h"
#include "device/device.h"
#include "device/devicemanage.h"

#include <QObject>
#include <QScopedPointer>

// The set-up the tests of real connections to simulated glasses share. Each test function
// starts with fresh settings, a fresh simulated adb (first on the search path, developer
// mode on) and an empty registry, and ends with nothing the connections started still
// running: the connections are closed, the adb server ends, and the glasses of every unit
// must have ended within a bounded time.
//
// A test class derives from this one; its own init() or cleanup(), where it needs more,
// calls these first. What a test opens other than through the registry (a main window, a
// window closed by hand) it closes in closeConnections().
class ConnectionTest : public QObject
{
    Q_OBJECT
protected slots:
    // The application's resources are loaded, and there is an X display.
    void initTestCase();
    void init();
    void cleanup();

protected:
    // Closes what the test opened, before the adb server ends; by default every connection
    // of the registry.
    virtual void closeConnections();
    // Connects to a unit through the registry and waits until its window is as wanted; what
    // it saw says why not, when it is not.
    PictureWait openUnit(const Device::DeviceParams &params, const WindowWanted &wanted = WindowWanted());

    QScopedPointer<SimulatedAdb> sim;
    QScopedPointer<DeviceManage> registry;
};

#endif // CONNECTIONTEST_H
