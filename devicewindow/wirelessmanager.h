#ifndef WIRELESSMANAGER_H
#define WIRELESSMANAGER_H

#include "adb/adbprocess.h"
#include "device/devicemanage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QProgressDialog;

// Moves a unit connected over USB onto the network: asks it for its Wi-Fi address, switches
// its adb daemon to TCP mode on port 5555, connects adb to that address and opens a new
// mirroring connection over the network. One attempt per object, created without parent.
//
// The object ends itself: after a failed attempt (once wirelessManagerProcessResult has been
// emitted); after a successful one at once when the connection joined a shared registry,
// else when the network connection it opened has ended, so that its own registry serves
// that connection for as long as it lives. The network connection is opened as the device
// list's VIEW opens a unit: named HOST:PORT, with the user's mirroring choices. GUI thread only.
class WirelessManager : public QObject
{
    Q_OBJECT
public:
    enum WIRELESSMANAGER_EXEC_RESULT {
        WER_FAILED = 0, // the attempt ended without a new connection
    };
    Q_ENUM(WIRELESSMANAGER_EXEC_RESULT)

    explicit WirelessManager(QObject *parent = nullptr);
    ~WirelessManager() override;

    // The registry the network connection joins (the one of the USB connection's window),
    // so that it is listed, stopped and counted with the others; without one (or once it is
    // gone) the manager's own registry serves it.
    void setRegistry(DeviceManage *registry) { sharedRegistry = registry; }

    // Shows the "Connecting..." dialog and starts the first step. Ignored while an attempt
    // runs. The label is the unit's name for the network connection.
    void startWirelessConnect(const QString &serial, const QString &label = QString());

    // A step whose adb command has not ended after this long ends the attempt (adb's own
    // connect time-out comes well before it).
    void setStepTimeoutMs(int timeoutMs) { stepTimeoutMs = timeoutMs; }
    // For this long after the switch to TCP mode a refused connect is tried again, since the
    // unit's adb daemon is still restarting.
    void setRestartGraceMs(int graceMs) { restartGraceMs = graceMs; }

signals:
    void wirelessManagerProcessResult(WirelessManager::WIRELESSMANAGER_EXEC_RESULT processResult);

private:
    void requestDeviceIp();
    void connectOverTcp();
    void closeProgressDialog();
    void onAdbProcessResult(AdbProcess::ADB_EXEC_RESULT processResult);
    void runStep(const QString &stepSerial, const QStringList &args);
    void onStepTimeout();
    // The arguments of the command that ran last, without the "-s SERIAL" in front.
    QStringList commandArguments() const;
    // Ends a failed attempt: the dialog goes, the box (if a text is given) is shown, then the
    // caller is told and the object ends itself.
    void failAttempt(const QString &logLine, const QString &informativeText);
    // The serial of the network connection (HOST:PORT), once the address is known.
    QString networkSerial() const;
    void openNetworkConnection();

    QString deviceIp;
    AdbProcess adb;
    DeviceManage deviceManage;
    QPointer<DeviceManage> sharedRegistry;
    QString serial;
    QString label;
    QProgressDialog *progressDialog = nullptr;

    bool attemptRunning = false; // results that arrive after the attempt ended are ignored
    QTimer stepTimer;            // single shot, runs while a step's command runs
    QElapsedTimer sinceTcpMode;  // valid once the switch to TCP mode succeeded
    int stepTimeoutMs = 30000;
    int restartGraceMs = 5000;
    static constexpr int connectRetryDelayMs = 500;
    static constexpr const char *tcpPort = "5555";
};

#endif // WIRELESSMANAGER_H
