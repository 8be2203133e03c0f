#include "devicewindow/wirelessreconnect.h"

#include "device/device.h"
#include "devicewindow/wirelessmanager.h"

#include <QWidget>

WirelessReconnect::WirelessReconnect(QWidget *parentWindow, Device *connection)
    : QObject(parentWindow)
    , window(parentWindow)
    , device(connection)
{ }

WirelessReconnect::~WirelessReconnect() = default;

void WirelessReconnect::ask()
{
    if (wirelessBusy) {
        return;
    }
    if (wirelessConfirmation) {
        wirelessConfirmation->raise();
        wirelessConfirmation->activateWindow();
        return;
    }
    // A child of the window, without an event loop of its own: the connection may end while
    // it is up, and the box goes with the window.
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Teskra View");
    box->setText("Wireless Reconnect");
    box->setInformativeText("You are about to wirelessly reconnect to your Smart Glasses. This will require the "
                            "existing connection to your Smart Glasses to close, are you sure you want to continue?");
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    wirelessConfirmation = box;
    QPointer<Device> connection(device);
    connect(box, &QMessageBox::finished, this, [this, box, connection]() {
        // Only a connection that is still there and not ending can be moved.
        if (box->standardButton(box->clickedButton()) == QMessageBox::Yes && connection &&
            connection->endReason() == Device::EndNone) {
            start();
        }
    });
    box->open();
}

void WirelessReconnect::start()
{
    auto *manager = new WirelessManager(nullptr);
    wirelessManager = manager;
    wirelessBusy = true;
    if (device) {
        manager->setRegistry(device->registry());
        // This connection ends when the unit's adb daemon moves to the network.
        device->expectEnd();
    }
    // Connected before the start: an attempt can fail inside startWirelessConnect.
    connect(manager, &WirelessManager::wirelessManagerProcessResult, this,
            [this, manager](WirelessManager::WIRELESSMANAGER_EXEC_RESULT result) {
                if (result == WirelessManager::WER_FAILED) {
                    wirelessBusy = false;
                    if (device) {
                        device->expectEnd(false);
                    }
                    manager->deleteLater();
                }
            });
    manager->startWirelessConnect(device ? device->deviceParams().serial : QString(),
                                  device ? device->deviceParams().deviceLabel : QString());
}
