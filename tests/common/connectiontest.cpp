/*
 * Builds the surroundings of a connection test and takes them down again. init() clears the
 * settings and installs the simulator before it creates the registry; cleanup() goes the other
 * way, closing connections before the server is killed and the simulator deleted.
 */
#include "common/connectiontest.h"

#include "adb/networkunits.h"
#include "common/messageboxwatcher.h"
#include "devicewindow/devicesession.h"
#include "resources/resourceinit.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

void ConnectionTest::initTestCase()
{
    initTeskraResources();
    DeviceSession::install();
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
}

void ConnectionTest::init()
{
    QSettings().clear();
    sim.reset(new SimulatedAdb);
    sim->install();
    registry.reset(new DeviceManage);
}

void ConnectionTest::closeConnections()
{
    if (registry) {
        registry->closeAllDevices();
    }
}

PictureWait ConnectionTest::openUnit(const Device::DeviceParams &params, const WindowWanted &wanted)
{
    if (!registry->connectDevice(params)) {
        PictureWait refused;
        refused.seen = "the registry did not open a connection to " + params.serial;
        return refused;
    }
    return waitForWindow(registry->device(params.serial), wanted);
}

void ConnectionTest::cleanup()
{
    QList<qint64> pids;
    // The process numbers are collected while the simulator and its connections still stand, to be
    // checked once everything is closed.
    for (const QFileInfo &unit : QDir(sim->state() + "/devices").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        pids << sim->glassesPid(unit.fileName());
    }
    closeConnections();
    registry.reset();
    // The next test's adb server is a new one: this test's network units stay behind.
    NetworkUnits::instance().forgetAll();
    sim->killServer();
    // Nothing that a connection started outlives it.
    for (qint64 pid : qAsConst(pids)) {
        // A number of 0 or less names no single process, so there is nothing to wait for.
        if (pid > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(pid), 5000);
        }
    }
    sim.reset();
    // Runs the event loop for a moment, so that work still queued by the closed connections is
    // done before leftover boxes are closed.
    QTest::qWait(50);
    MessageBoxWatcher::closeLeftovers();
}
