#ifndef WIRELESSRECONNECT_H
#define WIRELESSRECONNECT_H

#include <QMessageBox>
#include <QObject>
#include <QPointer>

class Device;
class QWidget;
class WirelessManager;

// The device window's "Reconnect Wirelessly": asks the user to confirm, then moves the
// window's unit onto the network through a WirelessManager, telling the connection that its
// end is expected. Only a connection that is still there and not ending is moved, and only
// one attempt runs at a time.
// GUI thread only.
// Life: a child of its window, made with it. The confirmation box is a child of the window
// and goes with it; the WirelessManager has no parent and ends itself. The Device is not
// owned.
class WirelessReconnect : public QObject
{
    Q_OBJECT
public:
    // window: the device window the confirmation is shown on; device: its connection.
    WirelessReconnect(QWidget *window, Device *device);
    ~WirelessReconnect() override;

    // Shows the confirmation; while it is up it is raised, and while an attempt runs
    // nothing happens.
    void ask();

private:
    // The user confirmed the reconnect of a connection that is still there.
    void start();

    QWidget *window = nullptr;                  // the parent
    Device *device = nullptr;                   // not owned
    QPointer<WirelessManager> wirelessManager;  // no parent: ends itself
    QPointer<QMessageBox> wirelessConfirmation; // child of the window, while it is up
    bool wirelessBusy = false;                  // from the confirmation until the attempt fails
};

#endif // WIRELESSRECONNECT_H
